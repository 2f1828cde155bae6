// The DirectPlay binding by full path, the result texts and the GUID comparison.
#include <gtest/gtest.h>

#include <set>

#include "loopback/loopback_network.h"
#include "platform/fake_modules.h"
#include "replayer/engine/dplay_binding.h"
#include "replayer/engine/result_text.h"

namespace kvx {
namespace {

// Each code must map to the exact text listed, with two cases built through MakeResult; a code
// missing from the table, and DP_OK itself, falls back to "Unrecognized Error". The code is
// streamed in hex after a failed check so the output names it.
TEST(BindingResultText, QuotedTextsAndFallback) {
  struct Case {
    dp::HRESULT Code;
    const char* Text;
  };
  const Case cases[] = {
      {dp::DPERR_GENERIC, "An undefined error condition occurred."},
      {dp::DPERR_INVALIDPARAMS, "One or more of the parameters passed to the method are invalid."},
      {dp::DPERR_ALREADYINITIALIZED, "This object is already initialized."},
      {dp::DPERR_BUFFERTOOSMALL, "The supplied buffer is not large enough to contain the requested data."},
      {dp::DPERR_CANTCREATESESSION, "A new session cannot be created."},
      {dp::DPERR_INVALIDPLAYER, "The player ID is not recognized as a valid player ID for this game session."},
      {dp::DPERR_NOCONNECTION, "No communication link was established."},
      {dp::DPERR_UNAVAILABLE, "The requested function is not available at this time."},
      {dp::DPERR_SESSIONLOST, "The connection to the session has been lost."},
      {dp::DPERR_PLAYERLOST, "A player has lost the connection to the session."},
      {dp::MakeResult(0x887700DC), "There are no existing sessions for this game."},
      {dp::MakeResult(0x88770001), "Unrecognized Error"},
      {dp::DP_OK, "Unrecognized Error"},
  };
  for (const Case& c : cases) EXPECT_EQ(DirectPlayResultText(c.Code), c.Text) << std::hex << c.Code;
}

// Every code in the array must give a text other than the fallback, and that text must end with a
// full stop; gathering the texts in a set and expecting 51 of them proves that no two codes share
// a text.
TEST(BindingResultText, EveryListedCodeHasItsOwnText) {
  const std::uint32_t codes[] = {
      0x80004001, 0x80004002, 0x80004005, 0x80040110, 0x8007000E, 0x80070057, 0x88770005, 0x8877000A, 0x88770014,
      0x8877001E, 0x88770028, 0x88770032, 0x8877003C, 0x88770046, 0x88770050, 0x8877005A, 0x88770078, 0x88770082,
      0x88770096, 0x8877009B, 0x887700A0, 0x887700AA, 0x887700BE, 0x887700C8, 0x887700D2, 0x887700DC, 0x887700E6,
      0x887700F0, 0x887700FA, 0x8877010E, 0x88770118, 0x8877012C, 0x88770136, 0x88770140, 0x8877014A, 0x88770154,
      0x8877015E, 0x887703E8, 0x887703F2, 0x887703FC, 0x88770406, 0x8877041A, 0x8877042E, 0x887707D0, 0x887707DA,
      0x887707E4, 0x887707EE, 0x887707F8, 0x8877080C, 0x88770816, 0x88770820};
  // Ties the array length to the set size checked at the end, so adding or removing a code without
  // updating both counts stops the build instead of failing at run time.
  static_assert(std::size(codes) == 51);
  std::set<std::string> texts;
  for (std::uint32_t code : codes) {
    const std::string text = DirectPlayResultText(dp::MakeResult(code));
    EXPECT_NE(text, "Unrecognized Error") << std::hex << code;
    EXPECT_EQ(text.back(), '.') << text;
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), 51u);
}

// CheckResult returns quietly on DP_OK and otherwise throws EDirectPlayError, whose message is the
// result text prefixed with "DPLAY : " and which keeps the original code; the FAIL inside the try
// reports a call that did not throw.
TEST(BindingResultText, CheckResultRaisesTheDirectPlayMessage) {
  EXPECT_NO_THROW(CheckResult(dp::DP_OK));
  try {
    CheckResult(dp::DPERR_CANTCREATESESSION);
    FAIL() << "no error raised";
  } catch (const EDirectPlayError& e) {
    EXPECT_STREQ(e.what(), "DPLAY : A new session cannot be created.");
    EXPECT_EQ(e.Code(), dp::DPERR_CANTCREATESESSION);
  }
}

// Each copy differs from the interface id in a single bit of one field (the last byte of Data4,
// the top bit of Data1, the low bit of Data3), so a comparison that skipped any of those fields
// would wrongly report a match.
TEST(BindingSameGuid, ComparesAllSixteenBytes) {
  const dp::GUID a = dp::IID_IDirectPlay3A;
  dp::GUID lastByte = a;
  lastByte.Data4[7] ^= 1;
  dp::GUID firstPart = a;
  firstPart.Data1 ^= 0x80000000u;
  dp::GUID middle = a;
  middle.Data3 ^= 1;
  EXPECT_TRUE(SameGuid(a, dp::IID_IDirectPlay3A));
  EXPECT_FALSE(SameGuid(a, lastByte));
  EXPECT_FALSE(SameGuid(a, firstPart));
  EXPECT_FALSE(SameGuid(a, middle));
}

// The platform library's exports, standing in front of a loopback network.
std::shared_ptr<loopback::TLoopbackNetwork> gNetwork;
// These free functions have the signatures of the library's two exports and forward to the shared
// loopback network; a plain function pointer carries no state, so the network sits in a global
// that SetUp must fill before any binding calls through them.
dp::HRESULT KVX_DPCALL FakeDirectPlayCreate(dp::GUID* sp, dp::IDirectPlay** out, dp::IUnknown* outer) {
  return gNetwork->CreateDirectPlay(sp, out, outer);
}
dp::HRESULT KVX_DPCALL FakeLobbyCreate(dp::GUID* sp, dp::IDirectPlayLobbyA** out, dp::IUnknown* outer, void* data,
                                       dp::DWORD size) {
  return gNetwork->CreateLobby(sp, out, outer, data, size);
}

// Each test gets a fresh loopback network and a fake module table whose system directory is set;
// TearDown drops the network so nothing carries over into the next test.
class BindingLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    gNetwork = loopback::TLoopbackNetwork::Create();
    Modules.SetSystemDirectory("C:\\windows\\system32");
  }
  void TearDown() override { gNetwork.reset(); }
  void AddLibrary(const std::string& path, bool create = true, bool lobby = true) {
    Modules.AddModule(path);
    if (create)
      Modules.AddEntryPoint(path, "DirectPlayCreate", 1, reinterpret_cast<TEntryPoint>(&FakeDirectPlayCreate));
    if (lobby)
      Modules.AddEntryPoint(path, "DirectPlayLobbyCreateA", 4, reinterpret_cast<TEntryPoint>(&FakeLobbyCreate));
  }
  TFakeModules Modules;
};

// The binding issues exactly one load request, by the full system-directory path; the load count
// falls from one to zero only when the binding leaves the inner scope, so the binding holds the
// module for its whole lifetime. LiveObjects at zero after both Release calls shows that each
// created object was released.
TEST_F(BindingLibrary, LoadsByFullPathAndCreatesBothObjects) {
  AddLibrary("C:\\windows\\system32\\dplayx.dll");
  {
    TDirectPlayBinding binding(Modules);
    ASSERT_TRUE(binding.Loaded());
    ASSERT_EQ(Modules.LoadRequests().size(), 1u);
    EXPECT_EQ(Modules.LoadRequests()[0], "C:\\windows\\system32\\dplayx.dll");
    dp::IDirectPlay3A* play = nullptr;
    ASSERT_EQ(CreateDirectPlay3A(binding.EntryPoints(), &play), dp::DP_OK);
    ASSERT_NE(play, nullptr);
    dp::IDirectPlayLobby2A* lobby = nullptr;
    ASSERT_EQ(CreateLobby2A(binding.EntryPoints(), &lobby), dp::DP_OK);
    ASSERT_NE(lobby, nullptr);
    play->Release();
    lobby->Release();
    EXPECT_EQ(gNetwork->LiveObjects(), 0);
    EXPECT_EQ(Modules.LoadCount("C:\\windows\\system32\\dplayx.dll"), 1);
  }
  EXPECT_EQ(Modules.LoadCount("C:\\windows\\system32\\dplayx.dll"), 0);
}

TEST_F(BindingLibrary, MissingLibraryOrEntryPointFailsWithoutCalling) {
  struct Case {
    const char* Name;
    const char* Path;  // where the library is, or null for nowhere
    bool Create;
    bool Lobby;
  };
  const Case cases[] = {
      {"no library", nullptr, true, true},
      {"only beside the program (bare name)", "dplayx.dll", true, true},
      {"no DirectPlayCreate", "C:\\windows\\system32\\dplayx.dll", false, true},
      {"no DirectPlayLobbyCreateA", "C:\\windows\\system32\\dplayx.dll", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeModules modules;
    modules.SetSystemDirectory("C:\\windows\\system32");
    if (c.Path != nullptr) {
      modules.AddModule(c.Path);
      if (c.Create)
        modules.AddEntryPoint(c.Path, "DirectPlayCreate", 1, reinterpret_cast<TEntryPoint>(&FakeDirectPlayCreate));
      if (c.Lobby)
        modules.AddEntryPoint(c.Path, "DirectPlayLobbyCreateA", 4, reinterpret_cast<TEntryPoint>(&FakeLobbyCreate));
    }
    TDirectPlayBinding binding(modules);
    // The out pointers start at a non-null dummy value so the test can see a failed create write
    // null into them rather than leave them untouched.
    dp::IDirectPlay3A* play = reinterpret_cast<dp::IDirectPlay3A*>(1);
    const dp::HRESULT created = CreateDirectPlay3A(binding.EntryPoints(), &play);
    dp::IDirectPlayLobby2A* lobby = reinterpret_cast<dp::IDirectPlayLobby2A*>(1);
    const dp::HRESULT lobbied = CreateLobby2A(binding.EntryPoints(), &lobby);
    // A create succeeds only when the library is registered under a path containing a backslash
    // and exports that entry point; the bare name beside the program is never loaded. Every
    // failure must return kBindingMissing.
    EXPECT_EQ(created == dp::DP_OK, c.Path != nullptr && std::string(c.Path).find('\\') != std::string::npos && c.Create);
    EXPECT_EQ(lobbied == dp::DP_OK, c.Path != nullptr && std::string(c.Path).find('\\') != std::string::npos && c.Lobby);
    if (created != dp::DP_OK) {
      EXPECT_EQ(created, kBindingMissing);
      EXPECT_EQ(play, nullptr);
    } else {
      play->Release();
    }
    if (lobbied != dp::DP_OK) {
      EXPECT_EQ(lobbied, kBindingMissing);
      EXPECT_EQ(lobby, nullptr);
    } else {
      lobby->Release();
    }
  }
  EXPECT_EQ(gNetwork->LiveObjects(), 0);
}

// With an empty system directory the binding makes no load request at all, even though a library
// with the bare name is registered.
TEST_F(BindingLibrary, NoSystemDirectoryLoadsNothing) {
  AddLibrary("dplayx.dll");
  Modules.SetSystemDirectory("");
  TDirectPlayBinding binding(Modules);
  EXPECT_FALSE(binding.Loaded());
  EXPECT_TRUE(Modules.LoadRequests().empty());
}

}  // namespace
}  // namespace kvx
