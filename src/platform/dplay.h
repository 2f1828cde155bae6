// Our own declarations of the DirectPlay interfaces, records and codes that the recorder and the
// replayer use, written from DirectPlay's published interface definitions.
//
// The same header compiles natively and in the 32-bit Windows build without windows.h: every
// platform type is redefined here with the platform's size. Interfaces are structs of pure virtual
// methods in the published slot order, with the platform calling convention and no destructor, so
// a pointer to one of our interfaces can be handed to the platform library and the other way round.
// Records that hold pointers have a different size natively (8-byte pointers); code that needs a
// byte offset inside such a record uses offsetof, never a number.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#if defined(_WIN32) && !defined(_WIN64)
// On the 32-bit Windows build every slot and callback uses __stdcall, the platform's convention
// for these interfaces; elsewhere the macro is empty and the compiler's default convention
// applies.
#define KVX_DPCALL __stdcall
#else
#define KVX_DPCALL
#endif

namespace kvx::dp {

using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using BOOL = std::int32_t;
using HRESULT = std::int32_t;
using DPID = std::uint32_t;
using HANDLE = void*;

// The identifier in the platform's 16-byte layout. It is an aggregate, so the constants below are
// brace-initialised constexpr values.
struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  // Eight raw bytes; with the fields above they fill exactly 16 bytes, leaving no padding.
  std::uint8_t Data4[8];
};
// Fails the build if GUID gains padding, which would break both the memcmp comparison below and
// every record that embeds a GUID.
static_assert(sizeof(GUID) == 16);

// Two identifiers are equal only when all 16 bytes match; comparing raw bytes works because the
// assertion above rules out padding.
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
// Lets callers treat a missing pointer and GUID_NULL the same way.
bool IsNullGuid(const GUID* guid);  // true for a null pointer or an all-zero identifier

// ---- result codes -------------------------------------------------------------------------
constexpr HRESULT MakeResult(std::uint32_t value) { return static_cast<HRESULT>(value); }

// DP_OK is zero. MakeResult reinterprets each hexadecimal code below as a signed 32-bit HRESULT,
// and every one of them has its top bit set, so each error is negative and "result < 0" tells
// failure.
inline constexpr HRESULT DP_OK = 0;
// These six values lie outside the 0x8877 block used by the codes that follow, so compare results
// by name, never by numeric range.
inline constexpr HRESULT DPERR_UNSUPPORTED = MakeResult(0x80004001);
inline constexpr HRESULT DPERR_NOINTERFACE = MakeResult(0x80004002);
inline constexpr HRESULT DPERR_GENERIC = MakeResult(0x80004005);
inline constexpr HRESULT DPERR_NOAGGREGATION = MakeResult(0x80040110);
inline constexpr HRESULT DPERR_OUTOFMEMORY = MakeResult(0x8007000E);
inline constexpr HRESULT DPERR_INVALIDPARAMS = MakeResult(0x80070057);
// From here on the upper 16 bits are 0x8877 throughout; only the low half tells the codes apart.
inline constexpr HRESULT DPERR_ALREADYINITIALIZED = MakeResult(0x88770005);
inline constexpr HRESULT DPERR_ACCESSDENIED = MakeResult(0x8877000A);
inline constexpr HRESULT DPERR_ACTIVEPLAYERS = MakeResult(0x88770014);
inline constexpr HRESULT DPERR_BUFFERTOOSMALL = MakeResult(0x8877001E);
inline constexpr HRESULT DPERR_CANTADDPLAYER = MakeResult(0x88770028);
inline constexpr HRESULT DPERR_CANTCREATEGROUP = MakeResult(0x88770032);
inline constexpr HRESULT DPERR_CANTCREATEPLAYER = MakeResult(0x8877003C);
inline constexpr HRESULT DPERR_CANTCREATESESSION = MakeResult(0x88770046);
inline constexpr HRESULT DPERR_CAPSNOTAVAILABLEYET = MakeResult(0x88770050);
inline constexpr HRESULT DPERR_EXCEPTION = MakeResult(0x8877005A);
inline constexpr HRESULT DPERR_INVALIDFLAGS = MakeResult(0x88770078);
inline constexpr HRESULT DPERR_INVALIDOBJECT = MakeResult(0x88770082);
inline constexpr HRESULT DPERR_INVALIDPLAYER = MakeResult(0x88770096);
inline constexpr HRESULT DPERR_INVALIDGROUP = MakeResult(0x8877009B);
inline constexpr HRESULT DPERR_NOCAPS = MakeResult(0x887700A0);
inline constexpr HRESULT DPERR_NOCONNECTION = MakeResult(0x887700AA);
inline constexpr HRESULT DPERR_NOMESSAGES = MakeResult(0x887700BE);
inline constexpr HRESULT DPERR_NONAMESERVERFOUND = MakeResult(0x887700C8);
inline constexpr HRESULT DPERR_NOPLAYERS = MakeResult(0x887700D2);
inline constexpr HRESULT DPERR_NOSESSIONS = MakeResult(0x887700DC);
inline constexpr HRESULT DPERR_SENDTOOBIG = MakeResult(0x887700E6);
inline constexpr HRESULT DPERR_TIMEOUT = MakeResult(0x887700F0);
inline constexpr HRESULT DPERR_UNAVAILABLE = MakeResult(0x887700FA);
inline constexpr HRESULT DPERR_BUSY = MakeResult(0x8877010E);
inline constexpr HRESULT DPERR_USERCANCEL = MakeResult(0x88770118);
inline constexpr HRESULT DPERR_PLAYERLOST = MakeResult(0x8877012C);
inline constexpr HRESULT DPERR_SESSIONLOST = MakeResult(0x88770136);
inline constexpr HRESULT DPERR_UNINITIALIZED = MakeResult(0x88770140);
inline constexpr HRESULT DPERR_NONEWPLAYERS = MakeResult(0x8877014A);
inline constexpr HRESULT DPERR_INVALIDPASSWORD = MakeResult(0x88770154);
inline constexpr HRESULT DPERR_CONNECTING = MakeResult(0x8877015E);
inline constexpr HRESULT DPERR_BUFFERTOOLARGE = MakeResult(0x887703E8);
inline constexpr HRESULT DPERR_CANTCREATEPROCESS = MakeResult(0x887703F2);
inline constexpr HRESULT DPERR_APPNOTSTARTED = MakeResult(0x887703FC);
inline constexpr HRESULT DPERR_INVALIDINTERFACE = MakeResult(0x88770406);
inline constexpr HRESULT DPERR_UNKNOWNAPPLICATION = MakeResult(0x8877041A);
inline constexpr HRESULT DPERR_NOTLOBBIED = MakeResult(0x8877042E);
inline constexpr HRESULT DPERR_AUTHENTICATIONFAILED = MakeResult(0x887707D0);
inline constexpr HRESULT DPERR_CANTLOADSSPI = MakeResult(0x887707DA);
inline constexpr HRESULT DPERR_ENCRYPTIONFAILED = MakeResult(0x887707E4);
inline constexpr HRESULT DPERR_SIGNFAILED = MakeResult(0x887707EE);
inline constexpr HRESULT DPERR_CANTLOADSECURITYPACKAGE = MakeResult(0x887707F8);
inline constexpr HRESULT DPERR_CANTLOADCAPI = MakeResult(0x8877080C);
inline constexpr HRESULT DPERR_NOTLOGGEDIN = MakeResult(0x88770816);
inline constexpr HRESULT DPERR_LOGONDENIED = MakeResult(0x88770820);

// ---- flags and special values -------------------------------------------------------------
inline constexpr DPID DPID_SYSMSG = 0;       // sender of system messages
// Equal to DPID_SYSMSG: a 0 in the recipient field means every player, while a 0 in the sender
// field marks a system message, so the meaning depends on the field.
inline constexpr DPID DPID_ALLPLAYERS = 0;   // recipient "every player"
// Player id allocation on the loopback network skips 0, 1 and 0xFFFFFFFF, so a real player never
// takes one of these special ids.
inline constexpr DPID DPID_SERVERPLAYER = 1;
inline constexpr DPID DPID_UNKNOWN = 0xFFFFFFFF;

// JOIN and CREATE are separate bits; RETURNSTATUS has the same value as
// DPENUMSESSIONS_RETURNSTATUS below.
inline constexpr DWORD DPOPEN_JOIN = 0x1;
inline constexpr DWORD DPOPEN_CREATE = 0x2;
inline constexpr DWORD DPOPEN_RETURNSTATUS = 0x80;

// A send without this bit is unguaranteed; those are the sends a loopback network discards while
// SetDropUnguaranteed is on.
inline constexpr DWORD DPSEND_GUARANTEED = 0x1;

// Distinct bits, so PEEK can be combined with ALL, TOPLAYER or FROMPLAYER.
inline constexpr DWORD DPRECEIVE_ALL = 0x1;
inline constexpr DWORD DPRECEIVE_TOPLAYER = 0x2;
inline constexpr DWORD DPRECEIVE_FROMPLAYER = 0x4;
inline constexpr DWORD DPRECEIVE_PEEK = 0x8;

// ALL is zero, the absence of every filter bit: "flags & DPENUMPLAYERS_ALL" is always false, so
// test for ALL by comparing the flags with zero.
inline constexpr DWORD DPENUMPLAYERS_ALL = 0x0;
inline constexpr DWORD DPENUMPLAYERS_LOCAL = 0x8;
inline constexpr DWORD DPENUMPLAYERS_REMOTE = 0x10;
inline constexpr DWORD DPENUMPLAYERS_GROUP = 0x20;
inline constexpr DWORD DPENUMPLAYERS_SESSION = 0x80;
inline constexpr DWORD DPENUMPLAYERS_SERVERPLAYER = 0x100;
inline constexpr DWORD DPENUMPLAYERS_SPECTATOR = 0x200;
// Player flags reuse the enumeration bit values, so one mask serves both a player's flags and an
// enumeration filter; the loopback's TPlayerInfo.Flags carries DPPLAYER_LOCAL this way.
inline constexpr DWORD DPPLAYER_LOCAL = DPENUMPLAYERS_LOCAL;
inline constexpr DWORD DPPLAYER_SERVERPLAYER = DPENUMPLAYERS_SERVERPLAYER;
inline constexpr DWORD DPPLAYER_SPECTATOR = DPENUMPLAYERS_SPECTATOR;

// Player types, as passed to EnumPlayersCallback2 and stored in dwPlayerType of the system message
// records.
inline constexpr DWORD DPPLAYERTYPE_GROUP = 0;
inline constexpr DWORD DPPLAYERTYPE_PLAYER = 1;

// Flags of EnumSessions itself, combinable as bits.
inline constexpr DWORD DPENUMSESSIONS_AVAILABLE = 0x1;
inline constexpr DWORD DPENUMSESSIONS_ALL = 0x2;
inline constexpr DWORD DPENUMSESSIONS_ASYNC = 0x10;
inline constexpr DWORD DPENUMSESSIONS_STOPASYNC = 0x20;
inline constexpr DWORD DPENUMSESSIONS_PASSWORDREQUIRED = 0x40;
inline constexpr DWORD DPENUMSESSIONS_RETURNSTATUS = 0x80;
// Shares bit 0x1 with DPENUMSESSIONS_AVAILABLE; which meaning applies depends on whether the value
// is EnumSessions' flags or the callback's flags.
inline constexpr DWORD DPESC_TIMEDOUT = 0x1;  // flag of the enumeration callback's last call

// Bits of DPSESSIONDESC2.dwFlags; the loopback's TSessionInfo.Flags holds them unchanged.
inline constexpr DWORD DPSESSION_NEWPLAYERSDISABLED = 0x1;
inline constexpr DWORD DPSESSION_MIGRATEHOST = 0x4;
inline constexpr DWORD DPSESSION_NOMESSAGEID = 0x8;
inline constexpr DWORD DPSESSION_JOINDISABLED = 0x20;
inline constexpr DWORD DPSESSION_KEEPALIVE = 0x40;

// REMOTE is zero, the value when neither bit below is set; LOCAL and GUARANTEED are independent
// bits.
inline constexpr DWORD DPSET_REMOTE = 0x0;
inline constexpr DWORD DPSET_LOCAL = 0x1;
inline constexpr DWORD DPSET_GUARANTEED = 0x2;

inline constexpr DWORD DPCONNECTION_DIRECTPLAY = 0x1;
inline constexpr DWORD DPCONNECTION_DIRECTPLAYLOBBY = 0x2;

// Values of DPLCONNECTION.dwFlags; TLobbyLaunch defaults to JOINSESSION.
inline constexpr DWORD DPLCONNECTION_JOINSESSION = 0x1;
inline constexpr DWORD DPLCONNECTION_CREATESESSION = 0x2;

// System message types (first 32-bit word of a message whose sender is DPID_SYSMSG).
inline constexpr DWORD DPSYS_CREATEPLAYERORGROUP = 0x0003;
// Both system message records begin with dwType, so a receiver reads the first 32-bit word of a
// message from DPID_SYSMSG to choose the record.
inline constexpr DWORD DPSYS_DESTROYPLAYERORGROUP = 0x0005;

// ---- identifiers ---------------------------------------------------------------------------
inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// Interface identifiers, compared byte-wise with operator== against the iid given to
// QueryInterface.
inline constexpr GUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID IID_IDirectPlay{0x5454E9A0, 0xDB65, 0x11CE, {0x92, 0x1C, 0x00, 0xAA, 0x00, 0x6C, 0x49, 0x72}};
inline constexpr GUID IID_IDirectPlay2A{0x9D460580, 0xA822, 0x11CF, {0x96, 0x0C, 0x00, 0x80, 0xC7, 0x53, 0x4E, 0x82}};
inline constexpr GUID IID_IDirectPlay3A{0x133EFE41, 0x32DC, 0x11D0, {0x9C, 0xFB, 0x00, 0xA0, 0xC9, 0x0A, 0x43, 0xCB}};
inline constexpr GUID IID_IDirectPlayLobbyA{0x26C66A70, 0xB367, 0x11CF, {0xA0, 0x24, 0x00, 0xAA, 0x00, 0x61, 0x57, 0xAC}};
inline constexpr GUID IID_IDirectPlayLobby2A{0x1BB4AF80, 0xA303, 0x11D0, {0x9C, 0x4F, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};

// Service providers.
inline constexpr GUID DPSPGUID_TCPIP{0x36E95EE0, 0x8577, 0x11CF, {0x96, 0x0C, 0x00, 0x80, 0xC7, 0x53, 0x4E, 0x82}};
// Together with DPSPGUID_TCPIP, these make up the four service providers the loopback network
// lists.
inline constexpr GUID DPSPGUID_IPX{0x685BC400, 0x9D2C, 0x11CF, {0xA9, 0xCD, 0x00, 0xAA, 0x00, 0x68, 0x86, 0xE3}};
inline constexpr GUID DPSPGUID_MODEM{0x44EAA760, 0xCB68, 0x11CF, {0x9C, 0x4E, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};
inline constexpr GUID DPSPGUID_SERIAL{0x0F1D6860, 0x88D9, 0x11CF, {0x9C, 0x4E, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};

// Chunk types of a DirectPlay address.
inline constexpr GUID DPAID_TotalSize{0x1318F560, 0x912C, 0x11D0, {0x9D, 0xAA, 0x00, 0xA0, 0xC9, 0x0A, 0x43, 0xCB}};
// Chunk types found in DPADDRESS headers inside an address blob.
inline constexpr GUID DPAID_ServiceProvider{0x07D916C0, 0xE0AF, 0x11CF, {0x9C, 0x4E, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};
inline constexpr GUID DPAID_INet{0xC4A54DA0, 0xE0AF, 0x11CF, {0x9C, 0x4E, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};

// The game's application identifier, under which its sessions are created and listed.
inline constexpr GUID kGameApplicationGuid{0x99797420, 0xF5F5, 0x11CF, {0x98, 0x27, 0x00, 0xA0, 0x24, 0x14, 0x96, 0xC8}};

// ---- records ---------------------------------------------------------------------------------
struct DPNAME {
  // The caller sets dwSize to the record's size.
  DWORD dwSize;
  DWORD dwFlags;
  // Either name pointer may be null; TNameTexts mirrors that with its Has flags rather than an
  // empty string.
  char* lpszShortNameA;
  char* lpszLongNameA;
};

// 80 bytes on the 32-bit platform (asserted below). The name and password are pointers, so the
// record grows natively and offsets into it must come from offsetof.
struct DPSESSIONDESC2 {
  DWORD dwSize;
  DWORD dwFlags;
  // Identifies one running session; guidApplication identifies the game it belongs to.
  GUID guidInstance;
  GUID guidApplication;
  DWORD dwMaxPlayers;
  DWORD dwCurrentPlayers;
  // Null-terminated strings or null; a null pointer means "none", mirrored by TSessionInfo's
  // HasName and HasPassword.
  char* lpszSessionNameA;
  char* lpszPasswordA;
  DWORD dwReserved1;
  DWORD dwReserved2;
  // Four free 32-bit values carried with the session; TSessionInfo keeps them as User[0..3].
  DWORD dwUser1;
  DWORD dwUser2;
  DWORD dwUser3;
  DWORD dwUser4;
};

// The version 1 session record; only its address passes through the version 1 slots.
inline constexpr std::size_t DPSESSIONNAMELEN = 32;
// The fixed array lengths of DPSESSIONDESC. That record holds its strings inline and has no
// pointers, so its layout is the same natively and on the 32-bit build.
inline constexpr std::size_t DPPASSWORDLEN = 16;
inline constexpr std::size_t DPUSERRESERVED = 16;
struct DPSESSIONDESC {
  DWORD dwSize;
  GUID guidSession;
  DWORD dwSession;
  DWORD dwMaxPlayers;
  DWORD dwCurrentPlayers;
  DWORD dwFlags;
  // Inline character arrays, copied into the record rather than pointed to.
  char szSessionName[DPSESSIONNAMELEN];
  char szUserField[DPUSERRESERVED];
  DWORD dwReserved1;
  char szPassword[DPPASSWORDLEN];
  DWORD dwReserved2;
  DWORD dwUser1;
  DWORD dwUser2;
  DWORD dwUser3;
  DWORD dwUser4;
};

// DPCAPS.dwFlags: this machine hosts the session.
inline constexpr DWORD DPCAPS_ISHOST = 0x2;

// Ten DWORDs, no pointers, so 40 bytes on every build (asserted below); the caller sets dwSize
// before asking for capabilities.
struct DPCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwMaxBufferSize;
  DWORD dwMaxQueueSize;
  DWORD dwMaxPlayers;
  DWORD dwHundredBaud;
  DWORD dwLatency;
  DWORD dwMaxLocalPlayers;
  DWORD dwHeaderLength;
  DWORD dwTimeout;
};

// A lobby's launch settings; TLobbyLaunch holds the same content by value instead of through
// pointers. 40 bytes on the 32-bit build.
struct DPLCONNECTION {
  DWORD dwSize;
  DWORD dwFlags;
  // Pointers into caller-owned memory; the session and player name are not embedded in the record.
  DPSESSIONDESC2* lpSessionDesc;
  DPNAME* lpPlayerName;
  GUID guidSP;
  // A byte blob of dwAddressSize bytes made of DPADDRESS chunks.
  void* lpAddress;
  DWORD dwAddressSize;
};

// Header of one chunk of a DirectPlay address; dwDataSize bytes of data follow it.
struct DPADDRESS {
  // A chunk is this 20-byte header followed by dwDataSize data bytes, so the next chunk begins at
  // 20 + dwDataSize; a chunk with 4 data bytes takes 24 bytes.
  GUID guidDataType;
  DWORD dwDataSize;
};
// 16 for the GUID plus 4 for the size, with no trailing padding, as the chunk arithmetic needs.
static_assert(sizeof(DPADDRESS) == 20);

struct DPCOMPOUNDADDRESSELEMENT {
  GUID guidDataType;
  DWORD dwDataSize;
  // Unlike DPADDRESS, the data is reached through a pointer here instead of following the header.
  void* lpData;
};

struct DPLAPPINFO {
  DWORD dwSize;
  GUID guidApplication;
  // The application's name as a null-terminated string.
  char* lpszAppNameA;
};

struct DPCHAT {
  DWORD dwSize;
  DWORD dwFlags;
  // Chat text as a null-terminated string; SendChatMessage takes this record.
  char* lpszMessageA;
};

// Declared but never defined here, so only pointers to these can be passed on, as SecureOpen does;
// they cannot be sized or read.
struct DPSECURITYDESC;  // only passed through, never read by the system
struct DPCREDENTIALS;

// System message "a player or group was created" (type 3); the id is at byte offset 8.
struct DPMSG_CREATEPLAYERORGROUP {
  DWORD dwType;
  DWORD dwPlayerType;
  // Two DWORDs precede dpId, so it lies at offset 8 on every build; everything after lpData moves
  // on native builds.
  DPID dpId;
  DWORD dwCurrentPlayers;
  // The created player's data: a pointer and a size.
  void* lpData;
  DWORD dwDataSize;
  // DPNAME is embedded by value, and its two pointers widen it natively.
  DPNAME dpnName;
  DPID dpIdParent;
  DWORD dwFlags;
};

// System message "a player or group was destroyed" (type 5); the id is at byte offset 8.
struct DPMSG_DESTROYPLAYERORGROUP {
  // 52 bytes on the 32-bit build: twelve bytes of header, two pointer and size pairs, a 16-byte
  // DPNAME and two DWORDs.
  DWORD dwType;
  DWORD dwPlayerType;
  DPID dpId;
  // The local and remote data are kept as separate pointer and size pairs.
  void* lpLocalData;
  DWORD dwLocalDataSize;
  void* lpRemoteData;
  DWORD dwRemoteDataSize;
  DPNAME dpnName;
  DPID dpIdParent;
  DWORD dwFlags;
};

// These hold on every build because only DWORDs come before dpId, so reading the id from raw
// message bytes at offset 8 works natively and on the 32-bit build alike.
static_assert(offsetof(DPMSG_CREATEPLAYERORGROUP, dpId) == 8);
static_assert(offsetof(DPMSG_DESTROYPLAYERORGROUP, dpId) == 8);
#if defined(_WIN32) && !defined(_WIN64)
// The 32-bit platform layouts.
static_assert(sizeof(DPNAME) == 16);
// The 32-bit sizes must equal the platform library's, or records passed across the interface would
// be misread.
static_assert(sizeof(DPSESSIONDESC2) == 80);
// 4 + 4 + 16 + 16 + six DWORDs (24) = 64.
static_assert(offsetof(DPSESSIONDESC2, dwUser1) == 64);
static_assert(sizeof(DPLCONNECTION) == 40);
static_assert(sizeof(DPMSG_CREATEPLAYERORGROUP) == 48);
static_assert(sizeof(DPMSG_DESTROYPLAYERORGROUP) == 52);
#endif
// Asserted on every build because DPCAPS has no pointers: 10 × 4 = 40.
static_assert(sizeof(DPCAPS) == 40);

// ---- callbacks ---------------------------------------------------------------------------------
using EnumConnectionsCallback = BOOL(KVX_DPCALL*)(const GUID* spGuid, void* connection, DWORD connectionSize,
                                                   const DPNAME* name, DWORD flags, void* context);
using EnumPlayersCallback2 = BOOL(KVX_DPCALL*)(DPID id, DWORD playerType, const DPNAME* name, DWORD flags,
                                                void* context);
using EnumSessionsCallback2 = BOOL(KVX_DPCALL*)(const DPSESSIONDESC2* session, DWORD* timeout, DWORD flags,
                                                 void* context);
using EnumAddressCallback = BOOL(KVX_DPCALL*)(const GUID& dataType, DWORD dataSize, const void* data,
                                               void* context);
using EnumAddressTypesCallback = BOOL(KVX_DPCALL*)(const GUID& dataType, void* context, DWORD flags);
using EnumLocalApplicationsCallback = BOOL(KVX_DPCALL*)(const DPLAPPINFO* appInfo, void* context, DWORD flags);
// Version 1 forms.
using EnumPlayersCallback = BOOL(KVX_DPCALL*)(DPID id, char* friendlyName, char* formalName, DWORD flags,
                                               void* context);
using EnumSessionsCallback = BOOL(KVX_DPCALL*)(DPSESSIONDESC* session, void* context, DWORD* timeout,
                                                DWORD flags);

// ---- interfaces ----------------------------------------------------------------------------------
// Every interface's slots are listed once, in the published slot order, each as
// X(name, (parameters)) with the parameter types written dp::..., so that the interfaces below and
// every class implementing them expand the same list (the order and the calling convention of the
// slots are the platform's binary interface). A class implementing IDirectPlay3A and IDirectPlay on
// one object declares KVX_DP_DECLARE_DIRECTPLAY3A_AND_1: the version 1 slots whose parameters equal
// IDirectPlay2A's (marked SAME) are the same methods there.
#define KVX_DP_PURE(name, params) virtual ::kvx::dp::HRESULT KVX_DPCALL name params = 0;
// Each slot list takes X, and for version 1 also SAME: PURE declares a slot in an interface,
// OVERRIDE declares it in an implementing class, and NONE drops it.
#define KVX_DP_OVERRIDE(name, params) ::kvx::dp::HRESULT KVX_DPCALL name params override;
// Passed as SAME when one class also implements IDirectPlay3A. A C++ method overrides every base's
// virtual of the same name and parameters, so the one IDirectPlay2A method fills the version 1
// slot as well, even though the two lists order their slots differently.
#define KVX_DP_NONE(name, params)

// Version 1: 25 slots (IUnknown's three, then these).
#define KVX_DIRECTPLAY_SLOTS(X, SAME)                                                                                               \
  SAME(AddPlayerToGroup, (dp::DPID group, dp::DPID player))                                                                         \
  SAME(Close, ())                                                                                                                   \
  X(CreatePlayer, (dp::DPID* id, char* friendlyName, char* formalName, dp::HANDLE* event))                                          \
  X(CreateGroup, (dp::DPID* id, char* friendlyName, char* formalName))                                                              \
  SAME(DeletePlayerFromGroup, (dp::DPID group, dp::DPID player))                                                                    \
  SAME(DestroyPlayer, (dp::DPID id))                                                                                                \
  SAME(DestroyGroup, (dp::DPID id))                                                                                                 \
  X(EnableNewPlayers, (dp::BOOL enable))                                                                                            \
  X(EnumGroupPlayers, (dp::DPID group, dp::EnumPlayersCallback callback, void* context, dp::DWORD flags))                           \
  X(EnumGroups, (dp::DWORD session, dp::EnumPlayersCallback callback, void* context, dp::DWORD flags))                              \
  X(EnumPlayers, (dp::DWORD session, dp::EnumPlayersCallback callback, void* context, dp::DWORD flags))                             \
  X(EnumSessions, (dp::DPSESSIONDESC* desc, dp::DWORD timeout, dp::EnumSessionsCallback callback, void* context, dp::DWORD flags))  \
  X(GetCaps, (dp::DPCAPS* caps))                                                                                                    \
  SAME(GetMessageCount, (dp::DPID id, dp::DWORD* count))                                                                            \
  X(GetPlayerCaps, (dp::DPID id, dp::DPCAPS* caps))                                                                                 \
  X(GetPlayerName, (dp::DPID id, char* friendlyName, dp::DWORD* friendlySize, char* formalName, dp::DWORD* formalSize))             \
  SAME(Initialize, (dp::GUID* guid))                                                                                                \
  X(Open, (dp::DPSESSIONDESC* desc))                                                                                                \
  SAME(Receive, (dp::DPID* from, dp::DPID* to, dp::DWORD flags, void* data, dp::DWORD* dataSize))                                   \
  X(SaveSession, (char* name))                                                                                                      \
  SAME(Send, (dp::DPID from, dp::DPID to, dp::DWORD flags, void* data, dp::DWORD dataSize))                                         \
  X(SetPlayerName, (dp::DPID id, char* friendlyName, char* formalName))

// 32 slots with IUnknown's; IDirectPlay3A begins with exactly these.
#define KVX_DIRECTPLAY2A_SLOTS(X)                                                                                                     \
  X(AddPlayerToGroup, (dp::DPID group, dp::DPID player))                                                                              \
  X(Close, ())                                                                                                                        \
  X(CreateGroup, (dp::DPID* id, dp::DPNAME* name, void* data, dp::DWORD dataSize, dp::DWORD flags))                                   \
  X(CreatePlayer, (dp::DPID* id, dp::DPNAME* name, dp::HANDLE event, void* data, dp::DWORD dataSize, dp::DWORD flags))                \
  X(DeletePlayerFromGroup, (dp::DPID group, dp::DPID player))                                                                         \
  X(DestroyGroup, (dp::DPID id))                                                                                                      \
  X(DestroyPlayer, (dp::DPID id))                                                                                                     \
  X(EnumGroupPlayers, (dp::DPID group, dp::GUID* session, dp::EnumPlayersCallback2 callback, void* context, dp::DWORD flags))         \
  X(EnumGroups, (dp::GUID* session, dp::EnumPlayersCallback2 callback, void* context, dp::DWORD flags))                               \
  X(EnumPlayers, (dp::GUID* session, dp::EnumPlayersCallback2 callback, void* context, dp::DWORD flags))                              \
  X(EnumSessions, (dp::DPSESSIONDESC2* desc, dp::DWORD timeout, dp::EnumSessionsCallback2 callback, void* context, dp::DWORD flags))  \
  X(GetCaps, (dp::DPCAPS* caps, dp::DWORD flags))                                                                                     \
  X(GetGroupData, (dp::DPID group, void* data, dp::DWORD* dataSize, dp::DWORD flags))                                                 \
  X(GetGroupName, (dp::DPID group, void* data, dp::DWORD* dataSize))                                                                  \
  X(GetMessageCount, (dp::DPID id, dp::DWORD* count))                                                                                 \
  X(GetPlayerAddress, (dp::DPID id, void* address, dp::DWORD* addressSize))                                                           \
  X(GetPlayerCaps, (dp::DPID id, dp::DPCAPS* caps, dp::DWORD flags))                                                                  \
  X(GetPlayerData, (dp::DPID id, void* data, dp::DWORD* dataSize, dp::DWORD flags))                                                   \
  X(GetPlayerName, (dp::DPID id, void* data, dp::DWORD* dataSize))                                                                    \
  X(GetSessionDesc, (void* data, dp::DWORD* dataSize))                                                                                \
  X(Initialize, (dp::GUID* guid))                                                                                                     \
  X(Open, (dp::DPSESSIONDESC2* desc, dp::DWORD flags))                                                                                \
  X(Receive, (dp::DPID* from, dp::DPID* to, dp::DWORD flags, void* data, dp::DWORD* dataSize))                                        \
  X(Send, (dp::DPID from, dp::DPID to, dp::DWORD flags, void* data, dp::DWORD dataSize))                                              \
  X(SetGroupData, (dp::DPID group, void* data, dp::DWORD dataSize, dp::DWORD flags))                                                  \
  X(SetGroupName, (dp::DPID group, dp::DPNAME* name, dp::DWORD flags))                                                                \
  X(SetPlayerData, (dp::DPID id, void* data, dp::DWORD dataSize, dp::DWORD flags))                                                    \
  X(SetPlayerName, (dp::DPID id, dp::DPNAME* name, dp::DWORD flags))                                                                  \
  X(SetSessionDesc, (dp::DPSESSIONDESC2* desc, dp::DWORD flags))

// IDirectPlay3A's further 15 slots (47 in all).
#define KVX_DIRECTPLAY3A_EXTRA_SLOTS(X)                                                                                                       \
  X(AddGroupToGroup, (dp::DPID parent, dp::DPID group))                                                                                       \
  X(CreateGroupInGroup, (dp::DPID parent, dp::DPID* id, dp::DPNAME* name, void* data, dp::DWORD dataSize, dp::DWORD flags))                   \
  X(DeleteGroupFromGroup, (dp::DPID parent, dp::DPID group))                                                                                  \
  X(EnumConnections, (const dp::GUID* application, dp::EnumConnectionsCallback callback, void* context, dp::DWORD flags))                     \
  X(EnumGroupsInGroup, (dp::DPID group, dp::GUID* session, dp::EnumPlayersCallback2 callback, void* context, dp::DWORD flags))                \
  X(GetGroupConnectionSettings, (dp::DWORD flags, dp::DPID group, void* data, dp::DWORD* dataSize))                                           \
  X(InitializeConnection, (void* connection, dp::DWORD flags))                                                                                \
  X(SecureOpen, (const dp::DPSESSIONDESC2* desc, dp::DWORD flags, const dp::DPSECURITYDESC* security, const dp::DPCREDENTIALS* credentials))  \
  X(SendChatMessage, (dp::DPID from, dp::DPID to, dp::DWORD flags, dp::DPCHAT* message))                                                      \
  X(SetGroupConnectionSettings, (dp::DWORD flags, dp::DPID group, dp::DPLCONNECTION* connection))                                             \
  X(StartSession, (dp::DWORD flags, dp::DPID group))                                                                                          \
  X(GetGroupFlags, (dp::DPID group, dp::DWORD* flags))                                                                                        \
  X(GetGroupParent, (dp::DPID group, dp::DPID* parent))                                                                                       \
  X(GetPlayerAccount, (dp::DPID id, dp::DWORD flags, void* data, dp::DWORD* dataSize))                                                        \
  X(GetPlayerFlags, (dp::DPID id, dp::DWORD* flags))

// 14 slots with IUnknown's; IDirectPlayLobby2A begins with exactly these.
#define KVX_DIRECTPLAYLOBBYA_SLOTS(X)                                                                                                            \
  X(Connect, (dp::DWORD flags, dp::IDirectPlay2A** directPlay, dp::IUnknown* outer))                                                             \
  X(CreateAddress, (const dp::GUID& sp, const dp::GUID& dataType, const void* data, dp::DWORD dataSize, void* address, dp::DWORD* addressSize))  \
  X(EnumAddress, (dp::EnumAddressCallback callback, const void* address, dp::DWORD addressSize, void* context))                                  \
  X(EnumAddressTypes, (dp::EnumAddressTypesCallback callback, const dp::GUID& sp, void* context, dp::DWORD flags))                               \
  X(EnumLocalApplications, (dp::EnumLocalApplicationsCallback callback, void* context, dp::DWORD flags))                                         \
  X(GetConnectionSettings, (dp::DWORD appId, void* data, dp::DWORD* dataSize))                                                                   \
  X(ReceiveLobbyMessage, (dp::DWORD flags, dp::DWORD appId, dp::DWORD* messageFlags, void* data, dp::DWORD* dataSize))                           \
  X(RunApplication, (dp::DWORD flags, dp::DWORD* appId, dp::DPLCONNECTION* connection, dp::HANDLE receiveEvent))                                 \
  X(SendLobbyMessage, (dp::DWORD flags, dp::DWORD appId, void* data, dp::DWORD dataSize))                                                        \
  X(SetConnectionSettings, (dp::DWORD flags, dp::DWORD appId, dp::DPLCONNECTION* connection))                                                    \
  X(SetLobbyMessageEvent, (dp::DWORD flags, dp::DWORD appId, dp::HANDLE event))

// IDirectPlayLobby2A's further slot (15 in all).
#define KVX_DIRECTPLAYLOBBY2A_EXTRA_SLOTS(X)                                                                                        \
  X(CreateCompoundAddress, (const dp::DPCOMPOUNDADDRESSELEMENT* elements, dp::DWORD count, void* address, dp::DWORD* addressSize))

// The slots of IUnknown in a class implementing an interface.
#define KVX_DP_DECLARE_UNKNOWN                                                      \
  ::kvx::dp::HRESULT KVX_DPCALL QueryInterface(const ::kvx::dp::GUID& iid, void** object) override; \
  ::kvx::dp::ULONG KVX_DPCALL AddRef() override;                                    \
  ::kvx::dp::ULONG KVX_DPCALL Release() override;
// Every slot of IDirectPlay3A (so of IDirectPlay2A) in a class implementing it.
#define KVX_DP_DECLARE_DIRECTPLAY3A        \
  KVX_DIRECTPLAY2A_SLOTS(KVX_DP_OVERRIDE) \
  KVX_DIRECTPLAY3A_EXTRA_SLOTS(KVX_DP_OVERRIDE)
// IDirectPlay3A and IDirectPlay on one object.
#define KVX_DP_DECLARE_DIRECTPLAY3A_AND_1 \
  KVX_DP_DECLARE_DIRECTPLAY3A             \
  KVX_DIRECTPLAY_SLOTS(KVX_DP_OVERRIDE, KVX_DP_NONE)
// Every slot of IDirectPlay alone.
#define KVX_DP_DECLARE_DIRECTPLAY1 KVX_DIRECTPLAY_SLOTS(KVX_DP_OVERRIDE, KVX_DP_OVERRIDE)
// Every slot of IDirectPlayLobby2A (so of IDirectPlayLobbyA).
#define KVX_DP_DECLARE_DIRECTPLAYLOBBY2A         \
  KVX_DIRECTPLAYLOBBYA_SLOTS(KVX_DP_OVERRIDE) \
  KVX_DIRECTPLAYLOBBY2A_EXTRA_SLOTS(KVX_DP_OVERRIDE)

// Its three slots come first in every interface's table. With no virtual destructor, deleting an
// object through one of these pointers is undefined, so lifetimes go through AddRef and Release.
struct IUnknown {
  // Receives one of the IID_ identifiers and writes the matching interface pointer to *object.
  virtual HRESULT KVX_DPCALL QueryInterface(const GUID& iid, void** object) = 0;
  virtual ULONG KVX_DPCALL AddRef() = 0;
  virtual ULONG KVX_DPCALL Release() = 0;
};

// Version 1: 25 slots.
struct IDirectPlay : IUnknown {
  // Expands both X and SAME as pure virtuals: 22 slots after IUnknown's 3, making 25.
  KVX_DIRECTPLAY_SLOTS(KVX_DP_PURE, KVX_DP_PURE)
};

// 32 slots; IDirectPlay3A begins with exactly these.
struct IDirectPlay2A : IUnknown {
  // 29 slots after IUnknown's 3, making 32. Version 1's CreatePlayer, CreateGroup, EnumPlayers and
  // a few others take other parameters, so they are separate overloads, not these methods.
  KVX_DIRECTPLAY2A_SLOTS(KVX_DP_PURE)
};

// 47 slots.
struct IDirectPlay3A : IDirectPlay2A {
  // Deriving from IDirectPlay2A keeps its 32 slots in place and appends 15, so an IDirectPlay3A
  // pointer also works wherever an IDirectPlay2A is expected.
  KVX_DIRECTPLAY3A_EXTRA_SLOTS(KVX_DP_PURE)
};

// 14 slots; IDirectPlayLobby2A begins with exactly these.
struct IDirectPlayLobbyA : IUnknown {
  // 11 slots after IUnknown's 3, making 14. Connect hands back an IDirectPlay2A even from this
  // version 1 lobby interface.
  KVX_DIRECTPLAYLOBBYA_SLOTS(KVX_DP_PURE)
};

// 15 slots.
struct IDirectPlayLobby2A : IDirectPlayLobbyA {
  // Appends one slot, so an IDirectPlayLobby2A pointer also serves as an IDirectPlayLobbyA.
  KVX_DIRECTPLAYLOBBY2A_EXTRA_SLOTS(KVX_DP_PURE)
};

// ---- entry points --------------------------------------------------------------------------------
// The shapes of the platform library's creation exports.
using DirectPlayCreateFunc = HRESULT(KVX_DPCALL*)(GUID* sp, IDirectPlay** directPlay, IUnknown* outer);
using DirectPlayLobbyCreateAFunc = HRESULT(KVX_DPCALL*)(GUID* sp, IDirectPlayLobbyA** lobby, IUnknown* outer,
                                                        void* data, DWORD dataSize);

// One binding of the two creation entry points: the platform library's exports, or a loopback
// network's. Code that creates DirectPlay objects takes one of these and never knows which.
struct TDirectPlayEntryPoints {
  // std::function can hold a plain pointer to a platform export or a callable bound to a loopback
  // network, so callers need not know which. Calling an empty one throws std::bad_function_call.
  std::function<HRESULT(GUID* sp, IDirectPlay** directPlay, IUnknown* outer)> DirectPlayCreate;
  std::function<HRESULT(GUID* sp, IDirectPlayLobbyA** lobby, IUnknown* outer, void* data, DWORD dataSize)>
      DirectPlayLobbyCreateA;
};

}  // namespace kvx::dp
