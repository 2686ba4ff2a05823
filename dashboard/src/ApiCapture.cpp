#include "HttpReply.h"
#include "HttpRoutes.h"

#include <libsoup/soup.h>

#include <string_view>

namespace tallowmere::dashboard {

namespace {

// An empty capture in the classic pcap format: the 24-byte file header (little-endian magic,
// version 2.4, no time zone offset, 65535-byte snapshots, Ethernet frames) and no packets yet.
constexpr unsigned char emptyCapture[] = {
    0xd4, 0xc3, 0xb2, 0xa1, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
};

} // namespace

// Served with its own type and no Content-Disposition: a browser that cannot show the type has
// to offer it as a file by itself.
void serveCapture(ServerState&, SoupServerMessage* message)
{
    replyBytes(message, SOUP_STATUS_OK, captureContentType,
               std::string_view(reinterpret_cast<const char*>(emptyCapture), sizeof emptyCapture));
}

} // namespace tallowmere::dashboard
