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

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
bool IsNullGuid(const GUID* guid);  // true for a null pointer or an all-zero identifier

// ---- result codes -------------------------------------------------------------------------
constexpr HRESULT MakeResult(std::uint32_t value) { return static_cast<HRESULT>(value); }

inline constexpr HRESULT DP_OK = 0;
inline constexpr HRESULT DPERR_UNSUPPORTED = MakeResult(0x80004001);
inline constexpr HRESULT DPERR_NOINTERFACE = MakeResult(0x80004002);
inline constexpr HRESULT DPERR_GENERIC = MakeResult(0x80004005);
inline constexpr HRESULT DPERR_NOAGGREGATION = MakeResult(0x80040110);
inline constexpr HRESULT DPERR_OUTOFMEMORY = MakeResult(0x8007000E);
inline constexpr HRESULT DPERR_INVALIDPARAMS = MakeResult(0x80070057);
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
inline constexpr DPID DPID_ALLPLAYERS = 0;   // recipient "every player"
inline constexpr DPID DPID_SERVERPLAYER = 1;
inline constexpr DPID DPID_UNKNOWN = 0xFFFFFFFF;

inline constexpr DWORD DPOPEN_JOIN = 0x1;
inline constexpr DWORD DPOPEN_CREATE = 0x2;
inline constexpr DWORD DPOPEN_RETURNSTATUS = 0x80;

inline constexpr DWORD DPSEND_GUARANTEED = 0x1;

inline constexpr DWORD DPRECEIVE_ALL = 0x1;
inline constexpr DWORD DPRECEIVE_TOPLAYER = 0x2;
inline constexpr DWORD DPRECEIVE_FROMPLAYER = 0x4;
inline constexpr DWORD DPRECEIVE_PEEK = 0x8;

inline constexpr DWORD DPENUMPLAYERS_ALL = 0x0;
inline constexpr DWORD DPENUMPLAYERS_LOCAL = 0x8;
inline constexpr DWORD DPENUMPLAYERS_REMOTE = 0x10;
inline constexpr DWORD DPENUMPLAYERS_GROUP = 0x20;
inline constexpr DWORD DPENUMPLAYERS_SESSION = 0x80;
inline constexpr DWORD DPENUMPLAYERS_SERVERPLAYER = 0x100;
inline constexpr DWORD DPENUMPLAYERS_SPECTATOR = 0x200;
inline constexpr DWORD DPPLAYER_LOCAL = DPENUMPLAYERS_LOCAL;
inline constexpr DWORD DPPLAYER_SERVERPLAYER = DPENUMPLAYERS_SERVERPLAYER;
inline constexpr DWORD DPPLAYER_SPECTATOR = DPENUMPLAYERS_SPECTATOR;

inline constexpr DWORD DPPLAYERTYPE_GROUP = 0;
inline constexpr DWORD DPPLAYERTYPE_PLAYER = 1;

inline constexpr DWORD DPENUMSESSIONS_AVAILABLE = 0x1;
inline constexpr DWORD DPENUMSESSIONS_ALL = 0x2;
inline constexpr DWORD DPENUMSESSIONS_ASYNC = 0x10;
inline constexpr DWORD DPENUMSESSIONS_STOPASYNC = 0x20;
inline constexpr DWORD DPENUMSESSIONS_PASSWORDREQUIRED = 0x40;
inline constexpr DWORD DPENUMSESSIONS_RETURNSTATUS = 0x80;
inline constexpr DWORD DPESC_TIMEDOUT = 0x1;  // flag of the enumeration callback's last call

inline constexpr DWORD DPSESSION_NEWPLAYERSDISABLED = 0x1;
inline constexpr DWORD DPSESSION_MIGRATEHOST = 0x4;
inline constexpr DWORD DPSESSION_NOMESSAGEID = 0x8;
inline constexpr DWORD DPSESSION_JOINDISABLED = 0x20;
inline constexpr DWORD DPSESSION_KEEPALIVE = 0x40;

inline constexpr DWORD DPSET_REMOTE = 0x0;
inline constexpr DWORD DPSET_LOCAL = 0x1;
inline constexpr DWORD DPSET_GUARANTEED = 0x2;

inline constexpr DWORD DPCONNECTION_DIRECTPLAY = 0x1;
inline constexpr DWORD DPCONNECTION_DIRECTPLAYLOBBY = 0x2;

inline constexpr DWORD DPLCONNECTION_JOINSESSION = 0x1;
inline constexpr DWORD DPLCONNECTION_CREATESESSION = 0x2;

// System message types (first 32-bit word of a message whose sender is DPID_SYSMSG).
inline constexpr DWORD DPSYS_CREATEPLAYERORGROUP = 0x0003;
inline constexpr DWORD DPSYS_DESTROYPLAYERORGROUP = 0x0005;

// ---- identifiers ---------------------------------------------------------------------------
inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID IID_IDirectPlay{0x5454E9A0, 0xDB65, 0x11CE, {0x92, 0x1C, 0x00, 0xAA, 0x00, 0x6C, 0x49, 0x72}};
inline constexpr GUID IID_IDirectPlay2A{0x9D460580, 0xA822, 0x11CF, {0x96, 0x0C, 0x00, 0x80, 0xC7, 0x53, 0x4E, 0x82}};
inline constexpr GUID IID_IDirectPlay3A{0x133EFE41, 0x32DC, 0x11D0, {0x9C, 0xFB, 0x00, 0xA0, 0xC9, 0x0A, 0x43, 0xCB}};
inline constexpr GUID IID_IDirectPlayLobbyA{0x26C66A70, 0xB367, 0x11CF, {0xA0, 0x24, 0x00, 0xAA, 0x00, 0x61, 0x57, 0xAC}};
inline constexpr GUID IID_IDirectPlayLobby2A{0x1BB4AF80, 0xA303, 0x11D0, {0x9C, 0x4F, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};

// Service providers.
inline constexpr GUID DPSPGUID_TCPIP{0x36E95EE0, 0x8577, 0x11CF, {0x96, 0x0C, 0x00, 0x80, 0xC7, 0x53, 0x4E, 0x82}};
inline constexpr GUID DPSPGUID_IPX{0x685BC400, 0x9D2C, 0x11CF, {0xA9, 0xCD, 0x00, 0xAA, 0x00, 0x68, 0x86, 0xE3}};
inline constexpr GUID DPSPGUID_MODEM{0x44EAA760, 0xCB68, 0x11CF, {0x9C, 0x4E, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};
inline constexpr GUID DPSPGUID_SERIAL{0x0F1D6860, 0x88D9, 0x11CF, {0x9C, 0x4E, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};

// Chunk types of a DirectPlay address.
inline constexpr GUID DPAID_TotalSize{0x1318F560, 0x912C, 0x11D0, {0x9D, 0xAA, 0x00, 0xA0, 0xC9, 0x0A, 0x43, 0xCB}};
inline constexpr GUID DPAID_ServiceProvider{0x07D916C0, 0xE0AF, 0x11CF, {0x9C, 0x4E, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};
inline constexpr GUID DPAID_INet{0xC4A54DA0, 0xE0AF, 0x11CF, {0x9C, 0x4E, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};

// The game's application identifier, under which its sessions are created and listed.
inline constexpr GUID kGameApplicationGuid{0x99797420, 0xF5F5, 0x11CF, {0x98, 0x27, 0x00, 0xA0, 0x24, 0x14, 0x96, 0xC8}};

// ---- records ---------------------------------------------------------------------------------
struct DPNAME {
  DWORD dwSize;
  DWORD dwFlags;
  char* lpszShortNameA;
  char* lpszLongNameA;
};

struct DPSESSIONDESC2 {
  DWORD dwSize;
  DWORD dwFlags;
  GUID guidInstance;
  GUID guidApplication;
  DWORD dwMaxPlayers;
  DWORD dwCurrentPlayers;
  char* lpszSessionNameA;
  char* lpszPasswordA;
  DWORD dwReserved1;
  DWORD dwReserved2;
  DWORD dwUser1;
  DWORD dwUser2;
  DWORD dwUser3;
  DWORD dwUser4;
};

// The version 1 session record; only its address passes through the version 1 slots.
inline constexpr std::size_t DPSESSIONNAMELEN = 32;
inline constexpr std::size_t DPPASSWORDLEN = 16;
inline constexpr std::size_t DPUSERRESERVED = 16;
struct DPSESSIONDESC {
  DWORD dwSize;
  GUID guidSession;
  DWORD dwSession;
  DWORD dwMaxPlayers;
  DWORD dwCurrentPlayers;
  DWORD dwFlags;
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

struct DPLCONNECTION {
  DWORD dwSize;
  DWORD dwFlags;
  DPSESSIONDESC2* lpSessionDesc;
  DPNAME* lpPlayerName;
  GUID guidSP;
  void* lpAddress;
  DWORD dwAddressSize;
};

// Header of one chunk of a DirectPlay address; dwDataSize bytes of data follow it.
struct DPADDRESS {
  GUID guidDataType;
  DWORD dwDataSize;
};
static_assert(sizeof(DPADDRESS) == 20);

struct DPCOMPOUNDADDRESSELEMENT {
  GUID guidDataType;
  DWORD dwDataSize;
  void* lpData;
};

struct DPLAPPINFO {
  DWORD dwSize;
  GUID guidApplication;
  char* lpszAppNameA;
};

struct DPCHAT {
  DWORD dwSize;
  DWORD dwFlags;
  char* lpszMessageA;
};

struct DPSECURITYDESC;  // only passed through, never read by the system
struct DPCREDENTIALS;

// System message "a player or group was created" (type 3); the id is at byte offset 8.
struct DPMSG_CREATEPLAYERORGROUP {
  DWORD dwType;
  DWORD dwPlayerType;
  DPID dpId;
  DWORD dwCurrentPlayers;
  void* lpData;
  DWORD dwDataSize;
  DPNAME dpnName;
  DPID dpIdParent;
  DWORD dwFlags;
};

// System message "a player or group was destroyed" (type 5); the id is at byte offset 8.
struct DPMSG_DESTROYPLAYERORGROUP {
  DWORD dwType;
  DWORD dwPlayerType;
  DPID dpId;
  void* lpLocalData;
  DWORD dwLocalDataSize;
  void* lpRemoteData;
  DWORD dwRemoteDataSize;
  DPNAME dpnName;
  DPID dpIdParent;
  DWORD dwFlags;
};

static_assert(offsetof(DPMSG_CREATEPLAYERORGROUP, dpId) == 8);
static_assert(offsetof(DPMSG_DESTROYPLAYERORGROUP, dpId) == 8);
#if defined(_WIN32) && !defined(_WIN64)
// The 32-bit platform layouts.
static_assert(sizeof(DPNAME) == 16);
static_assert(sizeof(DPSESSIONDESC2) == 80);
static_assert(offsetof(DPSESSIONDESC2, dwUser1) == 64);
static_assert(sizeof(DPLCONNECTION) == 40);
static_assert(sizeof(DPMSG_CREATEPLAYERORGROUP) == 48);
static_assert(sizeof(DPMSG_DESTROYPLAYERORGROUP) == 52);
#endif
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
struct IUnknown {
  virtual HRESULT KVX_DPCALL QueryInterface(const GUID& iid, void** object) = 0;
  virtual ULONG KVX_DPCALL AddRef() = 0;
  virtual ULONG KVX_DPCALL Release() = 0;
};

// Version 1: 25 slots.
struct IDirectPlay : IUnknown {
  virtual HRESULT KVX_DPCALL AddPlayerToGroup(DPID group, DPID player) = 0;
  virtual HRESULT KVX_DPCALL Close() = 0;
  virtual HRESULT KVX_DPCALL CreatePlayer(DPID* id, char* friendlyName, char* formalName, HANDLE* event) = 0;
  virtual HRESULT KVX_DPCALL CreateGroup(DPID* id, char* friendlyName, char* formalName) = 0;
  virtual HRESULT KVX_DPCALL DeletePlayerFromGroup(DPID group, DPID player) = 0;
  virtual HRESULT KVX_DPCALL DestroyPlayer(DPID id) = 0;
  virtual HRESULT KVX_DPCALL DestroyGroup(DPID id) = 0;
  virtual HRESULT KVX_DPCALL EnableNewPlayers(BOOL enable) = 0;
  virtual HRESULT KVX_DPCALL EnumGroupPlayers(DPID group, EnumPlayersCallback callback, void* context,
                                              DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL EnumGroups(DWORD session, EnumPlayersCallback callback, void* context,
                                        DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL EnumPlayers(DWORD session, EnumPlayersCallback callback, void* context,
                                         DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL EnumSessions(DPSESSIONDESC* desc, DWORD timeout, EnumSessionsCallback callback,
                                          void* context, DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL GetCaps(DPCAPS* caps) = 0;
  virtual HRESULT KVX_DPCALL GetMessageCount(DPID id, DWORD* count) = 0;
  virtual HRESULT KVX_DPCALL GetPlayerCaps(DPID id, DPCAPS* caps) = 0;
  virtual HRESULT KVX_DPCALL GetPlayerName(DPID id, char* friendlyName, DWORD* friendlySize, char* formalName,
                                           DWORD* formalSize) = 0;
  virtual HRESULT KVX_DPCALL Initialize(GUID* guid) = 0;
  virtual HRESULT KVX_DPCALL Open(DPSESSIONDESC* desc) = 0;
  virtual HRESULT KVX_DPCALL Receive(DPID* from, DPID* to, DWORD flags, void* data, DWORD* dataSize) = 0;
  virtual HRESULT KVX_DPCALL SaveSession(char* name) = 0;
  virtual HRESULT KVX_DPCALL Send(DPID from, DPID to, DWORD flags, void* data, DWORD dataSize) = 0;
  virtual HRESULT KVX_DPCALL SetPlayerName(DPID id, char* friendlyName, char* formalName) = 0;
};

// 32 slots; IDirectPlay3A begins with exactly these.
struct IDirectPlay2A : IUnknown {
  virtual HRESULT KVX_DPCALL AddPlayerToGroup(DPID group, DPID player) = 0;
  virtual HRESULT KVX_DPCALL Close() = 0;
  virtual HRESULT KVX_DPCALL CreateGroup(DPID* id, DPNAME* name, void* data, DWORD dataSize, DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL CreatePlayer(DPID* id, DPNAME* name, HANDLE event, void* data, DWORD dataSize,
                                          DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL DeletePlayerFromGroup(DPID group, DPID player) = 0;
  virtual HRESULT KVX_DPCALL DestroyGroup(DPID id) = 0;
  virtual HRESULT KVX_DPCALL DestroyPlayer(DPID id) = 0;
  virtual HRESULT KVX_DPCALL EnumGroupPlayers(DPID group, GUID* session, EnumPlayersCallback2 callback,
                                              void* context, DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL EnumGroups(GUID* session, EnumPlayersCallback2 callback, void* context,
                                        DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL EnumPlayers(GUID* session, EnumPlayersCallback2 callback, void* context,
                                         DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL EnumSessions(DPSESSIONDESC2* desc, DWORD timeout, EnumSessionsCallback2 callback,
                                          void* context, DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL GetCaps(DPCAPS* caps, DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL GetGroupData(DPID group, void* data, DWORD* dataSize, DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL GetGroupName(DPID group, void* data, DWORD* dataSize) = 0;
  virtual HRESULT KVX_DPCALL GetMessageCount(DPID id, DWORD* count) = 0;
  virtual HRESULT KVX_DPCALL GetPlayerAddress(DPID id, void* address, DWORD* addressSize) = 0;
  virtual HRESULT KVX_DPCALL GetPlayerCaps(DPID id, DPCAPS* caps, DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL GetPlayerData(DPID id, void* data, DWORD* dataSize, DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL GetPlayerName(DPID id, void* data, DWORD* dataSize) = 0;
  virtual HRESULT KVX_DPCALL GetSessionDesc(void* data, DWORD* dataSize) = 0;
  virtual HRESULT KVX_DPCALL Initialize(GUID* guid) = 0;
  virtual HRESULT KVX_DPCALL Open(DPSESSIONDESC2* desc, DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL Receive(DPID* from, DPID* to, DWORD flags, void* data, DWORD* dataSize) = 0;
  virtual HRESULT KVX_DPCALL Send(DPID from, DPID to, DWORD flags, void* data, DWORD dataSize) = 0;
  virtual HRESULT KVX_DPCALL SetGroupData(DPID group, void* data, DWORD dataSize, DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL SetGroupName(DPID group, DPNAME* name, DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL SetPlayerData(DPID id, void* data, DWORD dataSize, DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL SetPlayerName(DPID id, DPNAME* name, DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL SetSessionDesc(DPSESSIONDESC2* desc, DWORD flags) = 0;
};

// 47 slots.
struct IDirectPlay3A : IDirectPlay2A {
  virtual HRESULT KVX_DPCALL AddGroupToGroup(DPID parent, DPID group) = 0;
  virtual HRESULT KVX_DPCALL CreateGroupInGroup(DPID parent, DPID* id, DPNAME* name, void* data, DWORD dataSize,
                                                DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL DeleteGroupFromGroup(DPID parent, DPID group) = 0;
  virtual HRESULT KVX_DPCALL EnumConnections(const GUID* application, EnumConnectionsCallback callback,
                                             void* context, DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL EnumGroupsInGroup(DPID group, GUID* session, EnumPlayersCallback2 callback,
                                               void* context, DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL GetGroupConnectionSettings(DWORD flags, DPID group, void* data, DWORD* dataSize) = 0;
  virtual HRESULT KVX_DPCALL InitializeConnection(void* connection, DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL SecureOpen(const DPSESSIONDESC2* desc, DWORD flags, const DPSECURITYDESC* security,
                                        const DPCREDENTIALS* credentials) = 0;
  virtual HRESULT KVX_DPCALL SendChatMessage(DPID from, DPID to, DWORD flags, DPCHAT* message) = 0;
  virtual HRESULT KVX_DPCALL SetGroupConnectionSettings(DWORD flags, DPID group, DPLCONNECTION* connection) = 0;
  virtual HRESULT KVX_DPCALL StartSession(DWORD flags, DPID group) = 0;
  virtual HRESULT KVX_DPCALL GetGroupFlags(DPID group, DWORD* flags) = 0;
  virtual HRESULT KVX_DPCALL GetGroupParent(DPID group, DPID* parent) = 0;
  virtual HRESULT KVX_DPCALL GetPlayerAccount(DPID id, DWORD flags, void* data, DWORD* dataSize) = 0;
  virtual HRESULT KVX_DPCALL GetPlayerFlags(DPID id, DWORD* flags) = 0;
};

// 14 slots; IDirectPlayLobby2A begins with exactly these.
struct IDirectPlayLobbyA : IUnknown {
  virtual HRESULT KVX_DPCALL Connect(DWORD flags, IDirectPlay2A** directPlay, IUnknown* outer) = 0;
  virtual HRESULT KVX_DPCALL CreateAddress(const GUID& sp, const GUID& dataType, const void* data, DWORD dataSize,
                                           void* address, DWORD* addressSize) = 0;
  virtual HRESULT KVX_DPCALL EnumAddress(EnumAddressCallback callback, const void* address, DWORD addressSize,
                                         void* context) = 0;
  virtual HRESULT KVX_DPCALL EnumAddressTypes(EnumAddressTypesCallback callback, const GUID& sp, void* context,
                                              DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL EnumLocalApplications(EnumLocalApplicationsCallback callback, void* context,
                                                   DWORD flags) = 0;
  virtual HRESULT KVX_DPCALL GetConnectionSettings(DWORD appId, void* data, DWORD* dataSize) = 0;
  virtual HRESULT KVX_DPCALL ReceiveLobbyMessage(DWORD flags, DWORD appId, DWORD* messageFlags, void* data,
                                                 DWORD* dataSize) = 0;
  virtual HRESULT KVX_DPCALL RunApplication(DWORD flags, DWORD* appId, DPLCONNECTION* connection,
                                            HANDLE receiveEvent) = 0;
  virtual HRESULT KVX_DPCALL SendLobbyMessage(DWORD flags, DWORD appId, void* data, DWORD dataSize) = 0;
  virtual HRESULT KVX_DPCALL SetConnectionSettings(DWORD flags, DWORD appId, DPLCONNECTION* connection) = 0;
  virtual HRESULT KVX_DPCALL SetLobbyMessageEvent(DWORD flags, DWORD appId, HANDLE event) = 0;
};

// 15 slots.
struct IDirectPlayLobby2A : IDirectPlayLobbyA {
  virtual HRESULT KVX_DPCALL CreateCompoundAddress(const DPCOMPOUNDADDRESSELEMENT* elements, DWORD count,
                                                   void* address, DWORD* addressSize) = 0;
};

// ---- entry points --------------------------------------------------------------------------------
// The shapes of the platform library's creation exports.
using DirectPlayCreateFunc = HRESULT(KVX_DPCALL*)(GUID* sp, IDirectPlay** directPlay, IUnknown* outer);
using DirectPlayLobbyCreateAFunc = HRESULT(KVX_DPCALL*)(GUID* sp, IDirectPlayLobbyA** lobby, IUnknown* outer,
                                                        void* data, DWORD dataSize);

// One binding of the two creation entry points: the platform library's exports, or a loopback
// network's. Code that creates DirectPlay objects takes one of these and never knows which.
struct TDirectPlayEntryPoints {
  std::function<HRESULT(GUID* sp, IDirectPlay** directPlay, IUnknown* outer)> DirectPlayCreate;
  std::function<HRESULT(GUID* sp, IDirectPlayLobbyA** lobby, IUnknown* outer, void* data, DWORD dataSize)>
      DirectPlayLobbyCreateA;
};

}  // namespace kvx::dp
