/*
 * Forwards both directions to the connection, held by reference, which must therefore outlive the
 * stream.
 */
#include "net/TNetTCPStream.h"

#include "net/TNetTCPConnection.h"

namespace tesk {

void TNetTCPStream::Write(std::string_view bytes) { Connection_.WriteBytes(bytes.data(), bytes.size()); }

std::string TNetTCPStream::Read(std::size_t count) { return Connection_.ReadBytes(count); }

}  // namespace tesk
