#include "proxy/http_request.hpp"

#include <gtest/gtest.h>

namespace kv::proxy {

TEST(HttpRequest, ConnectRequestBytesAreExact) {
  EXPECT_EQ(connect_request("ssh.example.org", 2222),
            "CONNECT ssh.example.org:2222 HTTP/1.1\r\nHost: ssh.example.org:2222\r\n"
            "Proxy-Connection: Keep-Alive\r\n\r\n");
  // An IPv6 target is written as given: no brackets.
  EXPECT_EQ(connect_request("::1", 22),
            "CONNECT ::1:22 HTTP/1.1\r\nHost: ::1:22\r\nProxy-Connection: Keep-Alive\r\n\r\n");
}

}  // namespace kv::proxy
