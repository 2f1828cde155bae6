// Feeds arbitrary packets to AnalysePacket in every phase, from the local player, a remote
// player and a sender missing from the table, with the recording open. Nothing may crash or
// touch memory outside its tables, a changed packet must still decode, and the demo written
// meanwhile must read back with every record intact.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "demo/expand_record.h"
#include "demo/savefile.h"
#include "recorder_fuzz_rig.h"
#include "wire/packet.h"
#include "wire/textdata.h"

namespace {

using namespace kvx;
using namespace kvx::recorder;

using fuzzing::Check;

struct TFuzzRecorder : fuzzing::TRecorderFuzzRig {
  int Inputs = 0;

  TFuzzRecorder() {
    Dir = (std::filesystem::temp_directory_path() / ("kvx-fuzz-analyse-" + std::to_string(::getpid()))).string();
    Start("Remote>");
  }

  // Ends the open demo and reads every record of every demo written back.
  void CheckDemos() {
    Proxy().FinishRecording();
    for (const auto& entry : std::filesystem::directory_iterator(Dir)) {
      {
        TSaveFile demo(entry.path().string(), false);
        Check(demo.Status == kStatusValid);
        Check(demo.Loader != nullptr);
        TUnitValueTable table = MakeUnitValueTable(demo.MaxUnits);
        std::uint32_t tick = 0;
        for (std::uint32_t n = 0; n < demo.Loader->MoveCount; ++n) {
          const TMove* move = demo.Loader->GetMove(n);
          Check(move != nullptr);
          ExpandRecord(move->Bytes, demo.Version, TExpandMode::Full, tick, table);
        }
      }
      std::filesystem::remove(entry.path());
    }
  }
  void EnsureRecording() {
    if (Proxy().HasOpenDemo()) return;
    Proxy().State().DemoName = "fuzz";
    Proxy().OpenDemo();
    Check(Proxy().HasOpenDemo());
  }
};

TFuzzRecorder& Recorder() {
  static TFuzzRecorder* recorder = new TFuzzRecorder;
  return *recorder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  TFuzzRecorder& r = Recorder();
  TSessionState& s = r.Proxy().State();
  // The first bytes choose the situation; the rest is the packet.
  const std::uint8_t phase = data[0] % 3, who = data[1] % 3, switches = data[2], limit = data[3];
  s.Phase = phase;
  s.MaxUnits = static_cast<std::uint16_t>(limit == 0xFF ? 65535 : limit * 3);
  s.IsHost = (switches & 1) != 0;
  s.FakeWatch = (switches & 2) != 0;
  s.Settings.ShareMapPos = (switches & 4) != 0;
  s.Settings.UseCompression = (switches & 8) != 0;
  s.ForceCD = (switches & 16) != 0;
  s.LogPacketLoss = (switches & 16) == 0;  // the serial of every packet sampled, in play
  s.VoteGo = (switches & 32) != 0;
  s.Game[1].UnitBase = (switches & 64) != 0 ? kUnknownUnitBase : 0;
  s.Game[2].UnitBase = (switches & 64) != 0 ? 4990 : s.MaxUnits;
  r.EnsureRecording();
  const dp::DPID sender = who == 0 ? r.Local : who == 1 ? r.Remote : 0x5A5A5A5A;

  std::string body(reinterpret_cast<const char*>(data + 4), size - 4);
  // Half the inputs are runs wrapped in a valid packet, so they get past the checksum.
  const std::string wire = (switches & 128) != 0 ? TPacket::CreateWithBody(body).ToWire() : body;
  dp::DPID recipient = who == 0 ? 0 : r.Local;
  std::string out;
  r.Proxy().AnalysePacket(wire, sender, recipient, out);
  if (s.Modified) {
    // What the recorder passes on in place of the packet still decodes.
    Check(out.size() >= 7);
    Check(TPacket::CreateFromWire(out).Data != kChecksumErrorText);
    s.Modified = false;
  }
  s.LocalQueue.clear();
  r.Clock.Advance(33);
  if (++r.Inputs % 500 == 0) r.CheckDemos();
  return 0;
}
