/*
 * Turns DirectPlay result codes into the texts shown to the user, compares GUIDs part by part, and
 * throws for any result other than DP_OK. CheckResult raises EDirectPlayError. The exception's
 * message is "DPLAY : " followed by the text DirectPlayResultText finds by a linear search of the
 * fixed table below, or the fallback text for a code the table lacks.
 */
#include "replayer/engine/result_text.h"

#include <iterator>

namespace kvx {

namespace {

// One table row pairs a result code with a string literal. The literal lives for the whole
// program, so the table holds only pointers and DirectPlayResultText builds its std::string from
// them.
struct TResultText {
  dp::HRESULT Code;
  const char* Text;
};

// Every result DirectPlay documents, with the texts shown to the user.
constexpr TResultText kResultTexts[] = {
    {dp::DPERR_UNSUPPORTED, "The function is not available in this implementation."},
    {dp::DPERR_NOINTERFACE, "The interface is not supported."},
    {dp::DPERR_GENERIC, "An undefined error condition occurred."},
    {dp::DPERR_NOAGGREGATION, "This object does not support aggregation."},
    {dp::DPERR_OUTOFMEMORY, "There is insufficient memory to perform the requested operation."},
    {dp::DPERR_INVALIDPARAMS, "One or more of the parameters passed to the method are invalid."},
    {dp::DPERR_ALREADYINITIALIZED, "This object is already initialized."},
    {dp::DPERR_ACCESSDENIED, "The session is full or an incorrect password was supplied."},
    {dp::DPERR_ACTIVEPLAYERS, "The requested operation cannot be performed because there are existing active players."},
    {dp::DPERR_BUFFERTOOSMALL, "The supplied buffer is not large enough to contain the requested data."},
    {dp::DPERR_CANTADDPLAYER, "The player cannot be added to the session."},
    {dp::DPERR_CANTCREATEGROUP, "A new group cannot be created."},
    {dp::DPERR_CANTCREATEPLAYER, "A new player cannot be created."},
    {dp::DPERR_CANTCREATESESSION, "A new session cannot be created."},
    {dp::DPERR_CAPSNOTAVAILABLEYET, "The capabilities of the DirectPlay object have not been determined yet."},
    {dp::DPERR_EXCEPTION, "An exception occurred when processing the request."},
    {dp::DPERR_INVALIDFLAGS, "The flags passed to this method are invalid."},
    {dp::DPERR_INVALIDOBJECT, "The DirectPlay object pointer is invalid."},
    {dp::DPERR_INVALIDPLAYER, "The player ID is not recognized as a valid player ID for this game session."},
    {dp::DPERR_INVALIDGROUP, "The group ID is not recognized as a valid group ID for this game session."},
    {dp::DPERR_NOCAPS, "The communication link that DirectPlay is attempting to use is not capable of this function."},
    {dp::DPERR_NOCONNECTION, "No communication link was established."},
    {dp::DPERR_NOMESSAGES, "There are no messages in the receive queue."},
    {dp::DPERR_NONAMESERVERFOUND, "No name server (host) could be found or created. A host must exist to create a player."},
    {dp::DPERR_NOPLAYERS, "There are no active players in the session."},
    {dp::DPERR_NOSESSIONS, "There are no existing sessions for this game."},
    {dp::DPERR_SENDTOOBIG, "The message being sent by the Send method is too large."},
    {dp::DPERR_TIMEOUT, "The operation could not be completed in the specified time."},
    {dp::DPERR_UNAVAILABLE, "The requested function is not available at this time."},
    {dp::DPERR_BUSY, "A message cannot be sent because the transmission medium is busy."},
    {dp::DPERR_USERCANCEL, "The user cancelled the connection process."},
    {dp::DPERR_PLAYERLOST, "A player has lost the connection to the session."},
    {dp::DPERR_SESSIONLOST, "The connection to the session has been lost."},
    {dp::DPERR_UNINITIALIZED, "The requested object has not been initialized."},
    {dp::DPERR_NONEWPLAYERS, "The session is not accepting any new players."},
    {dp::DPERR_INVALIDPASSWORD, "An invalid password was supplied when attempting to join a session that requires a password."},
    {dp::DPERR_CONNECTING, "The method is in the process of connecting to the network."},
    {dp::DPERR_BUFFERTOOLARGE, "The data buffer is too large to store."},
    {dp::DPERR_CANTCREATEPROCESS, "The application could not be started."},
    {dp::DPERR_APPNOTSTARTED, "The application has not been started yet."},
    {dp::DPERR_INVALIDINTERFACE, "The interface parameter is invalid."},
    {dp::DPERR_UNKNOWNAPPLICATION, "An unknown application was specified."},
    {dp::DPERR_NOTLOBBIED, "The application was not started by a lobby, so no connection settings are available."},
    {dp::DPERR_AUTHENTICATIONFAILED, "The password or credentials supplied could not be authenticated."},
    {dp::DPERR_CANTLOADSSPI, "No credentials were supplied and the security support provider could not be loaded to prompt for them."},
    {dp::DPERR_ENCRYPTIONFAILED, "The requested information could not be digitally encrypted."},
    {dp::DPERR_SIGNFAILED, "The requested information could not be digitally signed."},
    {dp::DPERR_CANTLOADSECURITYPACKAGE, "The security package could not be loaded."},
    {dp::DPERR_CANTLOADCAPI, "The cryptographic application interface could not be loaded."},
    {dp::DPERR_NOTLOGGEDIN, "An action cannot be performed because a player is not logged in to a secure session."},
    {dp::DPERR_LOGONDENIED, "The log-on attempt was denied because the credentials supplied were not valid."},
};
// The row count is pinned at 51, so adding or dropping a row without changing this check stops the
// build.
static_assert(std::size(kResultTexts) == 51);

}  // namespace

// Scans the rows in table order and returns the first match's text, so if two rows shared a code
// the earlier text would always win. Any code not in the table gives "Unrecognized Error".
std::string DirectPlayResultText(dp::HRESULT code) {
  for (const TResultText& entry : kResultTexts)
    if (entry.Code == code) return entry.Text;
  return "Unrecognized Error";
}

// Compares the GUID's parts member by member. Two GUIDs are equal only when Data1, Data2, Data3
// and all eight Data4 bytes match, and the first difference returns false at once.
bool SameGuid(const dp::GUID& a, const dp::GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// The message is fixed at construction. For example, DPERR_TIMEOUT gives "DPLAY : The operation
// could not be completed in the specified time.", and FCode keeps the raw code beside that text.
EDirectPlayError::EDirectPlayError(dp::HRESULT code)
    : std::runtime_error("DPLAY : " + DirectPlayResultText(code)), FCode(code) {}

// Only DP_OK passes. Every other value throws, a non-negative one included, so a call wrapped in
// CheckResult needs no further test of its result.
void CheckResult(dp::HRESULT result) {
  if (result != dp::DP_OK) throw EDirectPlayError(result);
}

}  // namespace kvx
