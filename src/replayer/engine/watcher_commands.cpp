// The watchers' chat commands during playback: one table of commands, each tested by the
// upper-cased prefix of the command line, in table order (a line may match several).
#include <cstring>
#include <iterator>

#include "demo/savefile.h"
#include "protocol/builder_forms.h"
#include "protocol/builders.h"
#include "replayer/engine/playback.h"
#include "replayer/engine/playback_support.h"
#include "units/unitsync.h"
#include "wire/logging.h"

namespace kvx {

namespace {

// Upper bound on the chat text read from the field after its first byte; anything beyond it is
// never seen by the parser below.
constexpr std::size_t kChatTextLimit = 100;
constexpr std::size_t kAnswerLimit = 64;  // one chat line
constexpr std::size_t kNameColumn = 15;

// Clips a reply to kAnswerLimit characters, so a padded name plus three figures still fits one
// chat line; shorter lines pass unchanged.
std::string Cut(std::string line) {
  if (line.size() > kAnswerLimit) line.resize(kAnswerLimit);
  return line;
}

}  // namespace

namespace {

// One row of the command table: the upper-case prefix the line must start with, and the member
// function to run when it does.
struct TWatcherCommand {
  const char* Name;
  bool (TPlayback::*Run)(const TPlayback::TCommandLine&);
};

}  // namespace

bool TPlayback::HandleWatcherChat(const std::string& chat, std::uint32_t sender) {
  TCommandLine line;
  line.Sender = sender;
  // The game writes "<name> text"; the text is zero-terminated within its field.
  const std::string text =
      playback::Trim(chat.size() > 1 ? playback::FieldText(chat.data() + 1, chat.size() - 1, kChatTextLimit) : "");
  // For "<Bob> .speed 50" the '>' is at 4, so the command starts at 6: Line ".speed 50", Upper
  // ".SPEED 50", Argument "50", Number 50. With no '>' the text is taken from its second character
  // on.
  const std::size_t close = text.find('>');
  const std::size_t start = close == std::string::npos ? 1 : close + 2;
  line.Line = start < text.size() ? text.substr(start) : std::string();
  line.Upper = playback::UpperCase(line.Line);
  const std::size_t blank = line.Line.find(' ');
  if (blank != std::string::npos) line.Argument = playback::Trim(line.Line.substr(blank));
  line.Number = playback::ParseDecimal(line.Argument);

  // Every entry whose prefix matches runs, in table order, until one returns true; the handlers
  // shown here all return false, so a line reaches every match. ".POS" is listed twice:
  // PositionCommand acts only with a number and WhereCommand only on the bare ".POS", so at most
  // one of them answers.
  static const TWatcherCommand kCommands[] = {
      {".SPEED", &TPlayback::SpeedCommand},   {".POS", &TPlayback::PositionCommand},
      {".POS", &TPlayback::WhereCommand},     {".INCOME", &TPlayback::IncomeCommand},
      {".TOTAL", &TPlayback::TotalCommand},   {".SONAR", &TPlayback::SonarCommand},
      {".TAKE", &TPlayback::TakeCommand},     {".DONETAKE", &TPlayback::DoneTakeCommand},
      {".USUK", &TPlayback::FloodCommand},    {".CHEAT", &TPlayback::CheatCommand},
  };
  for (const TWatcherCommand& command : kCommands) {
    if (line.Upper.compare(0, std::strlen(command.Name), command.Name) != 0) continue;
    if ((this->*command.Run)(line)) return true;
  }
  return false;
}

bool TPlayback::SpeedCommand(const TCommandLine& line) {
  // Only 6 to 1000 percent is taken. The slider runs the other way, so 200% puts it at 800 and
  // 1000% at 0.
  if (!line.Number || *line.Number < 6 || *line.Number > 1000) return false;
  FHost.SetSpeedSlider(1000 - *line.Number);
  FSpeed = *line.Number;
  FHost.SendChat(1, "Setting speed to " + std::to_string(*line.Number) + "% of normal");
  return false;
}

bool TPlayback::PositionCommand(const TCommandLine& line) {
  if (!line.Number || *line.Number < 0 || *line.Number > 99) return false;
  FHost.SendChat(1, "Setting position to " + std::to_string(*line.Number) + "% into the game");
  // The share is taken of PositionMaximum and rounded half to even: 50 with a maximum of 1000
  // gives 500.
  const auto position =
      static_cast<std::int32_t>(playback::RoundHalfEven(*line.Number / 100.0 * PositionMaximum()));
  SeekTo(position);
  // The flag is raised only while the slider is moved to the new position, and lowered right
  // after.
  FPositionUpdating = true;
  FHost.SetPositionSlider(position);
  FPositionUpdating = false;
  return false;
}

bool TPlayback::WhereCommand(const TCommandLine& line) {
  if (line.Upper != ".POS") return false;
  const std::int32_t maximum = PositionMaximum();
  // A recording of one record (or none) has no range to take a share of.
  const std::int64_t percent =
      maximum == 0 ? (FCounter > 0 ? 100 : 0) : playback::RoundHalfEven(static_cast<double>(FCounter) / maximum * 100);
  FHost.SendChat(1, "You are at position " + std::to_string(FCounter) + " of " + std::to_string(maximum) + " (" +
                        std::to_string(percent) + "%)");
  return false;
}

std::string TPlayback::PaddedName(int k) {
  std::string name = PlayerName(k);
  // Shorter names are padded with blanks so the figures line up; longer names are kept whole, and
  // Cut then trims the end of the line.
  if (name.size() < kNameColumn) name.resize(kNameColumn, ' ');
  return name;
}

bool TPlayback::IncomeCommand(const TCommandLine&) {
  const int n = PlayerCount();
  // Players are numbered from 1, and the income arrays are indexed the same way.
  for (int k = 1; k <= n; ++k)
    FHost.SendChat(1, Cut(PaddedName(k) + " Metal: " + playback::FixedNoDecimals(FMetalIncome[k]) + " Energy: " +
                          playback::FixedNoDecimals(FEnergyIncome[k]) +
                          " Shared M: " + playback::FixedNoDecimals(FMetalSharedLast[k])));
  return false;
}

bool TPlayback::TotalCommand(const TCommandLine&) {
  const int n = PlayerCount();
  for (int k = 1; k <= n; ++k) {
    // Shared metal is taken out of the total before scaling to thousands: a total of 12500 with
    // 2500 shared shows as 10K.
    const float metal = (FMetalTotal[k] - FMetalSharedTotal[k]) / 1000;
    const float energy = (FEnergyTotal[k] - FEnergySharedTotal[k]) / 1000;
    const float shared = FMetalSharedTotal[k] / 1000;
    FHost.SendChat(1, Cut(PaddedName(k) + " Metal: " + playback::FixedNoDecimals(metal) + "K Energy: " +
                          playback::FixedNoDecimals(energy) + "K Shared M: " + playback::FixedNoDecimals(shared) + "K"));
  }
  return false;
}

bool TPlayback::SonarCommand(const TCommandLine& line) {
  if (FUnitsPerPlayer == 0 || PlayerCount() < 1) return false;  // no unit number to give
  // The unit number is the last one of player 1's block (base plus FUnitsPerPlayer minus one),
  // which is why a zero per-player count is refused above.
  const auto unit = static_cast<std::uint16_t>(FHost.UnitBase(1) + FUnitsPerPlayer - 1);
  // Each sonar is placed 160 further along x: 80 for the first, 240 for the second, since
  // FSonarCount only grows.
  const auto x = static_cast<std::uint16_t>(FSonarCount * 160 + 80);
  ++FSonarCount;
  // The unit type is the replayer's own extra entry, by its 1-based place in the unit list.
  const auto& units = FHost.UnitList().Units();
  // If the extra entry is not in the list, the type stays at the list's size, the 1-based place of
  // its last entry.
  std::size_t type = units.size();
  for (std::size_t i = 0; i < units.size(); ++i)
    if (units[i].UnitId == ExtraUnitId) {
      type = i + 1;
      break;
    }
  // Create, finish, then gift to the watcher who asked, all sent guaranteed as from player 1 in
  // this order.
  FHost.SendGuaranteedFrom(1, 0, SonarCreatePacket(static_cast<std::uint16_t>(type), unit, x));
  FHost.SendGuaranteedFrom(1, 0, SonarFinishPacket(unit));
  FHost.SendGuaranteedFrom(1, 0, UnitGiftPacket(unit, line.Sender));
  return false;
}

bool TPlayback::FloodCommand(const TCommandLine& line) {
  // Any parsed number is passed on; the reply reports the size the builder actually produced, not
  // the number asked for.
  if (!line.Number) return false;
  // The builder keeps the body within the game's packet limit; the answer names what goes out.
  TPacket packet = FloodTestPacket(*line.Number);
  FHost.SendChat(1, "Sending a string of length " + std::to_string(packet.Data.size()));
  FHost.SendFrom(1, 0, std::move(packet));
  return false;
}

bool TPlayback::CheatCommand(const TCommandLine& line) {
  if (!line.Number) return false;
  const int n = PlayerCount();
  for (int k = 1; k <= n; ++k) {
    const TPacket recorded = TPacket::CreateFromWire(FHost.Recorded(k).StatusPacket);
    // A recorded status that is not an ident packet, or is too short to hold one, is logged and
    // that player skipped; the other players are still sent.
    if (recorded.FirstType() != TIdent::kType || recorded.Data.size() < kFirstSubPacket + TIdent::kLength) {
      Log.Add("no usable status packet for player " + std::to_string(k));
      continue;
    }
    // The recorded status is re-addressed to the player's live id and has its flag bits changed
    // before it goes out as from that player.
    TIdent status = TIdent::CreateCopy(recorded);
    status.SetPlayerId(FHost.LiveId(k));
    status.SetFlags1Bit7(true);
    status.SetFlags2To8();
    status.SetFlags2Bit5(false);
    FHost.SendGuaranteedFrom(k, 0, std::move(status));
  }
  return false;
}

}  // namespace kvx
