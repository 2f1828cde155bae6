// The watcher's game against a stand-in replay host on the loopback network: join, status,
// unit-list synchronisation answers, launch, loading, unit states, pause and commands.
#include <gtest/gtest.h>

#include "loopback_helpers.h"
#include "sim/game_subpackets.h"
#include "sim/watcher_client.h"
#include "sim_helpers.h"
#include "wire/packet.h"
#include "wire/textdata.h"

namespace kvx {
namespace {

using sim::TWatcherClient;

// Hosts a session with two recorded players, as the replayer does, and sends its packets
// from recorded player 1.
struct ReplayHost {
  // Each ReplayHost owns its own loopback network, so a watcher built from network->EntryPoints()
  // reaches only this host; the fake clock starts at 1000 and moves only through Step.
  std::shared_ptr<loopback::TLoopbackNetwork> network = loopback::TLoopbackNetwork::Create();
  TFakeClock clock{1000};
  testing::TDirectPlayRef machine = testing::NewMachine(*network);
  dp::DPID one = 0, two = 0;

  // The session is hosted before the two players are created, and in this order, so `one` and
  // `two` hold their ids and a watcher joining later sees three players.
  ReplayHost() {
    EXPECT_EQ(testing::Host(*machine, "Lava Run"), dp::DP_OK);
    one = testing::NewPlayer(*machine, "Alpha");
    two = testing::NewPlayer(*machine, "Bravo");
  }
  // Every run goes out from player one, wrapped as the body of a packet and turned into wire form;
  // the tests pass 0 as `to` to address all players.
  void Send(dp::DPID to, const std::string& run) {
    testing::SendText(*machine, one, to, TPacket::CreateWithBody(run).ToWire());
  }
  // Sub-packets the watcher sent to recorded player 1.
  std::vector<std::string> Received() {
    // The tests rely on each call returning only what arrived since the previous one, which is why
    // a bare host.Received() serves to discard earlier traffic.
    std::vector<std::string> subs;
    for (const auto& m : testing::ReceiveAll(*machine)) {
      // Messages from id 0 and those addressed to anyone but player one are skipped.
      if (m.From == 0 || m.To != one) continue;
      for (const auto& s : sim::DecodeWire(m.Data).SubPackets) subs.push_back(s);
    }
    return subs;
  }
  void Step(TWatcherClient& watcher, int steps = 1) {
    for (int i = 0; i < steps; ++i) {
      // Each step is 33 ms of clock, so 30 steps make 990 ms.
      clock.Advance(33);
      watcher.Step();
    }
  }
};

std::vector<std::string> OfType(const std::vector<std::string>& subs, std::uint8_t type) {
  std::vector<std::string> out;
  // Sub-packets are picked by their first byte, in the order they came.
  for (const auto& s : subs)
    if (static_cast<std::uint8_t>(s[0]) == type) out.push_back(s);
  return out;
}

// The replayer's unit entry: 1A 03 00 00 00 00 id, then 01 00 FF FF, or 01 01 value for an ack entry.
std::string Entry(std::uint32_t id, bool ack, std::uint16_t value = 1) {
  // The entry is 14 bytes: 2 of type, 4 zero, 4 of id, 2 of flags and 2 of value; the start run
  // sent in the tests (0x1A and 13 zeros) has the same length.
  std::string s = std::string("\x1A\x03", 2) + std::string(4, '\0');
  AppendU32(s, id);
  s += ack ? std::string("\x01\x01", 2) : std::string("\x01\x00", 2);
  AppendU16(s, ack ? value : 0xFFFF);
  return s;
}

TEST(SimWatcher, JoinsAndSendsAWatcherStatusThenReadyAfterTheSyncLine) {
  ReplayHost host;
  TWatcherClient watcher(host.network->EntryPoints(), host.clock, "Watcher");
  ASSERT_EQ(watcher.Join(), dp::DP_OK);
  ASSERT_EQ(watcher.Client().Players().size(), 3u);  // itself, then the two recorded players
  // One step is enough for the watcher to send its first status to player one.
  host.Step(watcher);
  auto statuses = OfType(host.Received(), 0x20);
  ASSERT_EQ(statuses.size(), 1u);
  sim::TStatusFields status = sim::ReadStatus(statuses[0]);
  EXPECT_EQ(status.Flags1, sim::kWatcherFlag);
  EXPECT_EQ(status.PlayerId, watcher.Client().LocalId());
  EXPECT_FALSE(watcher.Ready());

  // The line is broadcast, and the status that follows it is expected to carry both flags.
  host.Send(0, sim::Chat("*** Unit sync is complete"));
  host.Step(watcher);
  statuses = OfType(host.Received(), 0x20);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(sim::ReadStatus(statuses[0]).Flags1, sim::kWatcherFlag | sim::kReadyFlag);
  // And again every status period.
  host.Step(watcher, 31);
  // 31 steps are 1023 ms of clock, in which exactly one further status is expected.
  EXPECT_EQ(OfType(host.Received(), 0x20).size(), 1u);
}

TEST(SimWatcher, AnswersTheUnitSyncWithReportsAndTheCountTheHostExpects) {
  ReplayHost host;
  auto types = sim::DefaultUnitTypes();
  types.pop_back();  // the watcher lacks the last unit type
  TWatcherClient watcher(host.network->EntryPoints(), host.clock, "Watcher", types);
  ASSERT_EQ(watcher.Join(), dp::DP_OK);
  const auto all = sim::DefaultUnitTypes();
  host.Send(watcher.Client().LocalId(), std::string{'\x18', '\x02'});
  // The start run, sent after the 18 02 run and before the entries.
  host.Send(watcher.Client().LocalId(), std::string("\x1A", 1) + std::string(13, '\0'));
  // The entries include the type the watcher lacks.
  for (const auto& t : all) host.Send(watcher.Client().LocalId(), Entry(t.Id, false));
  host.Step(watcher);
  EXPECT_EQ(watcher.Slot(), 2);
  auto got = OfType(host.Received(), 0x1A);
  // There is one checksum report per type the watcher knows and none for the missing one, followed
  // by a single ack; with N default types, that is N-1 reports plus the ack.
  ASSERT_EQ(got.size(), types.size() + 1);
  // The reports follow the order of the watcher's own type list.
  for (std::size_t i = 0; i < types.size(); ++i) EXPECT_EQ(got[i], sim::UnitChecksum(types[i].Id, types[i].Crc));
  // 1 for the start and one per entry: what the host counts as sent.
  EXPECT_EQ(got.back(), sim::UnitAck(static_cast<std::uint16_t>(1 + all.size())));

  // A resend of the same entries after a time-out does not count twice; the ack entries do.
  for (const auto& t : all) host.Send(watcher.Client().LocalId(), Entry(t.Id, false));
  // The ack entries carry the value 7.
  for (const auto& t : all) host.Send(watcher.Client().LocalId(), Entry(t.Id, true, 7));
  host.Step(watcher);
  got = OfType(host.Received(), 0x1A);
  ASSERT_EQ(got.size(), 1u);
  // Only the ack entries raise the count, from 1+N to 1+2N. The repeated plain entries add
  // nothing, and the single 0x1A reply shows that no reports were sent again.
  EXPECT_EQ(got[0], sim::UnitAck(static_cast<std::uint16_t>(1 + 2 * all.size())));
}

TEST(SimWatcher, KnobsChangeWhenReportsGoAndHowAcksCount) {
  ReplayHost host;
  sim::TWatcherKnobs knobs;
  // PerEntry sends each report as its entry is met. EveryUnitPacket counts every 0x1A run, even a
  // repeat or an unknown id. With AckOncePerPoll off, an ack follows each counted run.
  knobs.ReportTiming = sim::TUnitReportTiming::PerEntry;
  knobs.AckRule = sim::TAckCountRule::EveryUnitPacket;
  knobs.AckOncePerPoll = false;
  auto types = sim::DefaultUnitTypes();
  TWatcherClient watcher(host.network->EntryPoints(), host.clock, "Watcher", types, knobs);
  ASSERT_EQ(watcher.Join(), dp::DP_OK);
  host.Send(watcher.Client().LocalId(), std::string("\x1A", 1) + std::string(13, '\0'));
  host.Send(watcher.Client().LocalId(), Entry(types[1].Id, false));
  host.Send(watcher.Client().LocalId(), Entry(types[1].Id, false));
  host.Send(watcher.Client().LocalId(), Entry(0x7777, false));  // unknown to the watcher
  host.Step(watcher);
  const auto got = OfType(host.Received(), 0x1A);
  // The trace runs as follows: the start gives ack 1; the first types[1] entry gives its report
  // and then ack 2; the repeat gives only ack 3; and the unknown id 0x7777 gives only ack 4.
  const std::vector<std::string> expected{sim::UnitAck(1), sim::UnitChecksum(types[1].Id, types[1].Crc),
                                          sim::UnitAck(2), sim::UnitAck(3), sim::UnitAck(4)};
  EXPECT_EQ(got, expected);
}

TEST(SimWatcher, LaunchLoadingPlayPauseAndCommands) {
  ReplayHost host;
  TWatcherClient watcher(host.network->EntryPoints(), host.clock, "Watcher");
  ASSERT_EQ(watcher.Join(), dp::DP_OK);
  // The first step's status is drained here, so later reads hold only what the launch causes.
  host.Step(watcher);
  host.Received();
  const dp::DPID self = watcher.Client().LocalId();
  host.Send(0, TPacket::CreateWithType(0x22, std::string("\x00\x00\x00\x00\x03", 5)).SubPacketData());
  host.Send(0, std::string{'\xFA', '\x06'});
  host.Send(0, std::string{'\x08', '\x06'});
  // One step handles all three broadcasts.
  host.Step(watcher);
  EXPECT_TRUE(watcher.ReplayMarkerSeen());
  ASSERT_EQ(watcher.PlayerNumbers().size(), 1u);
  EXPECT_EQ(watcher.PlayerNumbers()[0].second, 3);
  EXPECT_EQ(watcher.Phase(), sim::TGamePhase::Loading);
  // 60 steps are 1980 ms of clock, during which the loading reports arrive.
  host.Step(watcher, 60);
  std::vector<int> progress;
  // The loading percentage sits at byte 1 of each 0x2A sub-packet and is expected to rise in steps
  // of 20 up to 100.
  for (const auto& s : OfType(host.Received(), 0x2A)) progress.push_back(static_cast<std::uint8_t>(s[1]));
  EXPECT_EQ(progress, (std::vector<int>{20, 40, 60, 80, 100}));

  host.Send(0, std::string(1, '\x15'));
  // The 0x15 broadcast switches the phase, after which one unit state is sent per step.
  host.Step(watcher, 10);
  EXPECT_EQ(watcher.Phase(), sim::TGamePhase::Playing);
  auto states = OfType(host.Received(), 0x2C);
  ASSERT_EQ(states.size(), 10u);
  // The tick is the 32-bit value at byte 3 and counts 1 to 10.
  for (std::size_t i = 0; i < states.size(); ++i) EXPECT_EQ(GetU32(states[i], 3), i + 1);

  // While paused, the watcher sends no unit states, only the one pause sub-packet.
  watcher.PauseGame(true);
  host.Step(watcher, 10);
  auto subs = host.Received();
  EXPECT_TRUE(OfType(subs, 0x2C).empty());
  EXPECT_EQ(OfType(subs, 0x19), std::vector<std::string>{sim::Pause(true)});
  watcher.PauseGame(false);
  watcher.RequestSpeed(15);
  watcher.Type(".speed 200");
  host.Step(watcher, 2);
  subs = host.Received();
  // The unpause and the speed request go out as 0x19 sub-packets in the order they were asked for.
  EXPECT_EQ(OfType(subs, 0x19), (std::vector<std::string>{sim::Pause(false), sim::SpeedRequest(15)}));
  // The typed text goes out as chat, prefixed with the watcher's name in angle brackets.
  EXPECT_EQ(OfType(subs, 0x05), std::vector<std::string>{sim::Chat("<Watcher> .speed 200")});
  states = OfType(subs, 0x2C);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(GetU32(states[0], 3), 11u);  // the tick went on where it stopped

  std::string out(1, '\x1B');
  AppendU32(out, self);
  // The 1B run, carrying the watcher's own id, is sent to the watcher alone; the 29 run that
  // follows is broadcast.
  host.Send(self, out + '\x06');
  host.Send(0, std::string("\x29\x01\x00", 3));
  host.Step(watcher);
  EXPECT_TRUE(watcher.PutOut());
  EXPECT_TRUE(watcher.GameEnded());
  watcher.Leave();
  // After Leave, the only object left on the network is the host's machine, so the watcher keeps
  // nothing alive.
  EXPECT_EQ(host.network->LiveObjects(), 1);  // only the host's machine
}

}  // namespace
}  // namespace kvx
