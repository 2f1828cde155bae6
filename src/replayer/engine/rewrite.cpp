// What changes in a recorded record on its way to the watchers: repeated chat is dropped,
// recorded speed changes and pauses are announced (and handled by the pacing), relayed chat
// from the players' recorders becomes plain chat, and resource figures feed the statistics.
// Everything kept goes out byte for byte, the recorded player ids inside included.
#include <cstring>

#include "demo/savefile.h"
#include "replayer/engine/playback.h"
#include "replayer/engine/playback_support.h"
#include "wire/logging.h"

namespace kvx {

namespace {

constexpr std::size_t kShareLength = 17;       // 0x16: byte 1 kind, id at 9, amount at 13
constexpr std::size_t kRejectionLength = 5;    // 0x1B: id at 1
constexpr std::size_t kStatisticsLength = 50;  // 0x28: energy total at 34, metal total at 46
constexpr std::size_t kRelayedChatMinLength = 71;
constexpr std::size_t kRelayedChatTextAt = 9;

// The recorded game speed byte as the players saw it: 10 is normal.
std::string SpeedText(std::uint8_t v) {
  if (v < 10) return "-" + std::to_string(10 - v);
  if (v == 10) return "Normal";
  return "+" + std::to_string(v - 10);
}

}  // namespace

std::string TPlayback::RewriteRun(int k, const std::string& expanded, std::size_t from) {
  std::string out;
  out.reserve(expanded.size() - std::min(from, expanded.size()));
  playback::ForEachSubPacket(expanded, from, [&](const char* sub, std::size_t length) {
    bool keep = true;
    switch (static_cast<std::uint8_t>(sub[0])) {
      case 0x05: {
        // The game repeats a chat line until it is acknowledged; the watchers see it once.
        const std::string text = playback::Trim(playback::FieldText(sub + 1, length - 1, 100));
        if (text == FLastChat[k]) {
          keep = false;
        } else {
          FLastChat[k] = text;
        }
        break;
      }
      case 0x16:
        if (length >= kShareLength) {
          const int j = FindRecordedIndex(playback::U32At(sub, 9));
          const float amount = playback::FloatAt(sub, 13);
          if (j != 0) {
            if (sub[1] == 2) {
              FMetalShared[j] += amount;
              FMetalSharedTotal[j] += amount;
            } else {
              FEnergyShared[j] += amount;
              FEnergySharedTotal[j] += amount;
            }
          }
        }
        break;
      case 0x19:
        if (length >= 3) RewriteSpeedOrPause(k, sub, length, keep);
        break;
      case 0x1B:
        if (length >= kRejectionLength) {
          const int j = FindRecordedIndex(playback::U32At(sub, 1));
          if (j == 0) {
            FHost.SendChat(1, PlayerName(k) + " rejected someone (?" "?)");
          } else if (!FRejected[j]) {
            FHost.SendChat(1, PlayerName(k) + " rejected " + PlayerName(j));
            FRejected[j] = true;
          }
        }
        break;
      case 0x28:
        if (length >= kStatisticsLength) Statistics(k, std::string(sub, length));
        break;
      case 0x2C:
        if (length >= 7) FPlayerTick[k] = playback::U32At(sub, 3);
        break;
      case 0xF9:
        if (length >= kRelayedChatMinLength) {
          // Chat relayed between the players' recorders: shown as chat of the player it names.
          keep = false;
          const int j = FindRecordedIndex(playback::U32At(sub, 1));
          if (j == 0) break;
          std::string text = playback::Trim(std::string(sub + kRelayedChatTextAt,
                                                        std::min<std::size_t>(length - kRelayedChatTextAt, 100)));
          if (text == FLastChat[j]) break;
          FLastChat[j] = text;
          const std::size_t open = text.find('<');
          if (open == std::string::npos) break;
          text[open] = '[';
          const std::size_t close = text.find("> ");
          if (close != std::string::npos) text[close] = ']';
          FHost.SendChat(j, text);
        }
        break;
      default:
        break;
    }
    if (keep) out.append(sub, length);
    return true;
  });
  return out;
}

void TPlayback::RewriteSpeedOrPause(int k, const char* sub, std::size_t /*length*/, bool& keep) {
  const auto kind = static_cast<std::uint8_t>(sub[1]);
  const auto value = static_cast<std::uint8_t>(sub[2]);
  if (kind != 0) {
    // The watchers keep their own speed; the recorded change is only told.
    const std::string line = PlayerName(k) + " set game speed to " + SpeedText(value);
    FHost.SendChat(1, line);
    Log.Add(line);
    keep = false;
    return;
  }
  const bool pause = value == 1;
  FHost.SendChat(1, PlayerName(k) + (pause ? " paused the game" : " unpaused the game"));
  if (FHost.Settings().SkipPause) {
    if (FHost.TimeModeChecked()) keep = false;
  } else {
    // The watchers pause with the recording, which only the classic pacing can wait out.
    SetTimeMode(pause ? false : FTimeModeAtStart);
  }
}

void TPlayback::Statistics(int k, const std::string& sub) {
  const std::int32_t elapsed = static_cast<std::int32_t>(FPlayerTick[k] - FStatsTick[k]);
  const float dt = elapsed < 180 ? 120.0f : static_cast<float>(elapsed);
  const float metal = playback::FloatAt(sub.data(), 46);
  if (metal - FMetalTotal[k] > 0) {
    FMetalSharedLast[k] = FMetalShared[k];
    FMetalShared[k] = 0;
    FMetalIncome[k] = (metal - FMetalTotal[k] - FMetalSharedLast[k]) / dt * 30;
    FMetalTotal[k] = metal;
  }
  const float energy = playback::FloatAt(sub.data(), 34);
  if (energy - FEnergyTotal[k] > 0) {
    FEnergySharedLast[k] = FEnergyShared[k];
    FEnergyShared[k] = 0;
    FEnergyIncome[k] = (energy - FEnergyTotal[k] - FEnergySharedLast[k]) / dt * 30;
    FEnergyTotal[k] = energy;
  }
  FStatsTick[k] = FPlayerTick[k];
}

}  // namespace kvx
