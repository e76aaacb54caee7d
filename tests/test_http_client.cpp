// The HTTP client against a scripted loopback server: what goes on the wire,
// how responses are read, and how broken or hostile answers end.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <thread>

#include "HttpTestPeers.h"
#include "clients/HttpClient.h"
#include "common/DateTime.h"
#include "common/Pump.h"
#include "platform/Clock.h"

using namespace quovix;
using httptest::RequestLine;
using httptest::ScriptConn;
using httptest::ScriptedServer;

namespace {

// Local time one hour ahead of UTC, two hours from April to September.
struct SeasonClock : platform::IClock {
  timespec Now() override { return {0, 0}; }
  long UtcOffset(time_t at) override {
    tm t{};
    gmtime_r(&at, &t);
    return t.tm_mon >= 3 && t.tm_mon <= 8 ? 7200 : 3600;
  }
  int SetNow(const timespec&) override { return EPERM; }
  bool MaySetClock() override { return false; }
};

// Runs fn and returns the HttpError it raised (fails when none).
template <class F>
HttpError ErrorOf(F fn) {
  try {
    fn();
  } catch (const HttpError& e) {
    return e;
  }
  ADD_FAILURE() << "no HttpError raised";
  return HttpError(HttpError::Kind::Protocol, "none");
}

void Timeouts(HttpClient& c, int timeoutMs = 3000) {
  c.ConnectTimeout = timeoutMs;
  c.ReadTimeout = timeoutMs;
}

ScriptedServer::Script Answer(std::string response) {
  return [response](ScriptConn& c, const std::string&, int) { c.Send(response); };
}

}  // namespace

TEST(HttpClientWire, HeadRequestLineAndHeaderOrder) {
  ScriptedServer s(Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  HttpClient http;
  Timeouts(http);
  http.Head("http://127.0.0.1:" + std::to_string(s.Port()));  // no path: "/"
  ASSERT_EQ(s.Requests().size(), 1u);
  EXPECT_EQ(s.Requests()[0],
            "HEAD / HTTP/1.1\r\n"
            "Host: 127.0.0.1:" + std::to_string(s.Port()) + "\r\n"
            "Accept: text/html, */*\r\n"
            "Accept-Encoding: identity\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Quovix; quovix.example.org)\r\n"
            "\r\n");
}

TEST(HttpClientWire, RawBytesInPathArePercentEncoded) {
  ScriptedServer s(Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  HttpClient http;
  Timeouts(http);
  EXPECT_EQ(http.Get(s.Url("/a b?q=\xC3\xBC\r\nX-Evil: 1")), "ok");
  EXPECT_EQ(RequestLine(s.Requests()[0]), "GET /a%20b?q=%C3%BC%0D%0AX-Evil:%201 HTTP/1.1");
}

TEST(HttpClientWire, ProxyGetsAbsoluteUrlAndAuthorizationOnlyWithAUser) {
  ScriptedServer proxy([](ScriptConn& c, const std::string& request, int) {
    // A tunnel is granted, then closed: only the CONNECT head matters here.
    if (request.rfind("CONNECT ", 0) == 0) return c.Send("HTTP/1.1 200 OK\r\n\r\n");
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nvia");
  });
  HttpClient http;
  Timeouts(http);
  http.ProxyParams.ProxyServer = "127.0.0.1";
  http.ProxyParams.ProxyPort = proxy.Port();
  EXPECT_EQ(http.Get("http://www.example.test/x?y=1"), "via");
  const std::string req = proxy.Requests().at(0);
  EXPECT_EQ(req,
            "GET http://www.example.test/x?y=1 HTTP/1.1\r\n"
            "Host: www.example.test\r\n"
            "Accept: text/html, */*\r\n"
            "Accept-Encoding: identity\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Quovix; quovix.example.org)\r\n"
            "\r\n");
  // A password alone is no credential either, for a tunnel as for a request.
  http.ProxyParams.ProxyPassword = "secret";
  EXPECT_THROW(http.Head("https://www.example.test/"), HttpError);
  EXPECT_EQ(RequestLine(proxy.Requests().at(1)), "CONNECT www.example.test:443 HTTP/1.1");
  EXPECT_EQ(proxy.Requests().at(1).find("Proxy-Authorization"), std::string::npos);
  http.ProxyParams.ProxyUsername = "Aladdin";
  http.ProxyParams.ProxyPassword = "open sesame";
  http.Get("http://www.example.test:8080/");
  const std::string second = proxy.Requests().at(2);
  EXPECT_NE(second.find("GET http://www.example.test:8080/ HTTP/1.1\r\nHost: www.example.test:8080\r\n"),
            std::string::npos);
  EXPECT_NE(second.find("Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"),
            std::string::npos);
  // Cleared: direct again, no proxy header.
  http.ProxyParams.Clear();
  EXPECT_EQ(http.ProxyParams.ProxyPort, 0);
  EXPECT_TRUE(http.ProxyParams.ProxyUsername.empty());
}

// A proxy on ::1, given with or without brackets; an IPv6 literal URL goes
// to it in brackets, in the request line and the Host header alike.
TEST(HttpClientWire, ProxyOverIpv6AndIpv6LiteralUrls) {
  ScriptedServer proxy(Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), "::1");
  HttpClient http;
  Timeouts(http);
  http.ProxyParams.ProxyPort = proxy.Port();
  for (const char* server : {"::1", "[::1]"}) {
    http.ProxyParams.ProxyServer = server;
    http.Head("http://[2001:DB8::1]:8080/x");
  }
  ASSERT_EQ(proxy.Requests().size(), 2u);
  for (const std::string& req : proxy.Requests())
    EXPECT_EQ(req.substr(0, req.find("\r\nAccept:")),
              "HEAD http://[2001:DB8::1]:8080/x HTTP/1.1\r\nHost: [2001:DB8::1]:8080");
}

TEST(HttpClientResponse, FieldsFromHeaders) {
  ScriptedServer s(Answer(
      "HTTP/1.1 200 Fine Thanks\r\n"
      "Server: TestServer/1.0\r\n"
      "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
      "Last-Modified: Sunday, 06-Nov-94 08:49:37 GMT\r\n"
      "X-Folded: first\r\n"
      "   second\r\n"
      "no colon here\r\n"
      "X-Ctl: a\x1b[31mb\r\n"
      "Content-Length: 0\r\n"
      "\r\n"));
  SeasonClock clock;
  platform::ScopedSeam<platform::IClock> seam(&clock);
  HttpClient http;
  Timeouts(http);
  http.Head(s.Url("/"));
  const HttpResponseInfo& r = http.Response;
  EXPECT_EQ(r.ResponseCode, 200);
  EXPECT_EQ(r.ResponseText, "HTTP/1.1 200 Fine Thanks");
  EXPECT_EQ(r.Server, "TestServer/1.0");
  const double expected = EncodeDateTime(1994, 11, 6, 9, 49, 37);  // local: one hour ahead
  EXPECT_NEAR(r.Date, expected, 1e-6);
  EXPECT_NEAR(r.LastModified, expected, 1e-6);
  EXPECT_EQ(r.RawHeaders,
            (std::vector<std::string>{"Server: TestServer/1.0", "Date: Sun, 06 Nov 1994 08:49:37 GMT",
                                      "Last-Modified: Sunday, 06-Nov-94 08:49:37 GMT",
                                      "X-Folded: first second", "X-Ctl: a?[31mb", "Content-Length: 0"}));
  EXPECT_TRUE(r.Location.empty());
}

TEST(HttpClientResponse, BodyFramings) {
  struct Case {
    const char* name;
    std::string response;
    std::string body;
  } cases[] = {
      {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", "hello"},
      {"read to close", "HTTP/1.0 200 OK\r\n\r\nuntil the end", "until the end"},
      {"chunked with extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "4;name=v\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nX-Trailer: 1\r\n\r\n",
       "Wikipedia in\r\n\r\nchunks."},
      {"chunked wins over length",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "abc"},
      {"interim 100 skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       "ok"},
  };
  for (const auto& c : cases) {
    ScriptedServer s(Answer(c.response));
    HttpClient http;
  Timeouts(http);
    EXPECT_EQ(http.Get(s.Url("/")), c.body) << c.name;
    EXPECT_FALSE(http.Connected()) << c.name;
  }
}

TEST(HttpClientResponse, MalformedAndOversizedAnswersAreErrors) {
  std::string manyHeaders = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 256; ++i) manyHeaders += "X-H" + std::to_string(i) + ": v\r\n";
  manyHeaders += "\r\n";
  struct Case {
    const char* name;
    std::string response;
    const char* message;
  } cases[] = {
      {"not http", "SSH-2.0-OpenSSH\r\n\r\n", "Invalid HTTP response: malformed status line"},
      {"bad code", "HTTP/1.1 2x0 OK\r\n\r\n", "Invalid HTTP response: malformed status line"},
      {"code out of range", "HTTP/1.1 999 Huh\r\n\r\n", "Invalid HTTP response: malformed status line"},
      {"long header line", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n",
       "Invalid HTTP response: line too long"},
      {"256 header lines", manyHeaders, "Invalid HTTP response: more than 255 header lines"},
      {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
       "Invalid HTTP response: invalid chunk size"},
      {"chunk size huge",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\nabc\r\n",
       "Invalid HTTP response: body too large"},
      {"chunk size overflow", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1FFFFFFFFFFFFFFFF\r\n",
       "Invalid HTTP response: invalid chunk size"},
      {"chunk without line end",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n",
       "Invalid HTTP response: chunk not followed by a line end"},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
       "Invalid HTTP response: invalid Content-Length"},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
       "Invalid HTTP response: invalid Content-Length"},
      {"length beyond cap", "HTTP/1.1 200 OK\r\nContent-Length: 16777217\r\n\r\n",
       "Invalid HTTP response: body too large"},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "Connection Closed Gracefully."},
      {"closed without answer", "", "Connection Closed Gracefully."},
  };
  for (const auto& c : cases) {
    ScriptedServer s(Answer(c.response));
    HttpClient http;
  Timeouts(http);
    const HttpError e = ErrorOf([&] { http.Get(s.Url("/")); });
    EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    EXPECT_FALSE(http.Connected()) << c.name;
  }
}

TEST(HttpClientResponse, ReadToCloseBodyIsCapped) {
  ScriptedServer s([](ScriptConn& c, const std::string&, int) {
    c.Send("HTTP/1.0 200 OK\r\n\r\n");
    c.Send(std::string(70000, 'x'));
  });
  HttpClient http;
  Timeouts(http);
  http.Limits.MaxBodyBytes = 65536;
  EXPECT_EQ(std::string(ErrorOf([&] { http.Get(s.Url("/")); }).what()),
            "Invalid HTTP response: body too large");
}

TEST(HttpClientErrors, StatusErrorKeepsTheResponse) {
  ScriptedServer s(Answer("HTTP/1.1 404 Not Found\r\nServer: T\r\nContent-Length: 9\r\n\r\nnot found"));
  HttpClient http;
  Timeouts(http);
  const HttpError e = ErrorOf([&] { http.Head(s.Url("/missing")); });
  EXPECT_EQ(e.kind(), HttpError::Kind::Status);
  EXPECT_EQ(std::string(e.what()), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(http.ResponseCode(), 404);
  EXPECT_EQ(http.Response.RawHeaders, (std::vector<std::string>{"Server: T", "Content-Length: 9"}));
}

TEST(HttpClientErrors, ClosedPortIsASocketError) {
  const int port = httptest::FreePort();
  HttpClient http;
  Timeouts(http);
  const HttpError e = ErrorOf([&] { http.Head("http://127.0.0.1:" + std::to_string(port) + "/"); });
  EXPECT_EQ(std::string(e.what()), "Socket Error # 111\r\nConnection refused.");
  EXPECT_EQ(std::string(e.what()).substr(0, 12), "Socket Error");
}

TEST(HttpClientErrors, UnusableHostsAndSchemes) {
  HttpClient http;
  Timeouts(http);
  for (const char* url : {"http://bad host/", "http://a\r\nb/", "http:///x", "http://[::1/"}) {
    const HttpError e = ErrorOf([&] { http.Head(url); });
    EXPECT_EQ(std::string(e.what()).substr(0, 12), "Socket Error") << url;
  }
  EXPECT_EQ(std::string(ErrorOf([&] { http.Head("ftp://127.0.0.1/"); }).what()),
            "Unsupported protocol: ftp");
  EXPECT_EQ(ErrorOf([&] { http.Head("http://127.0.0.1:70000/"); }).kind(), HttpError::Kind::Protocol);
}

TEST(HttpClientErrors, SilentServerGivesReadTimeoutWhilePumping) {
  ScriptedServer s([](ScriptConn& c, const std::string&, int) { c.Hold(5000); });
  std::atomic<int> pumps{0};
  SetMessagePump([&] { ++pumps; });
  HttpClient http;
  Timeouts(http, 600);
  const HttpError e = ErrorOf([&] { http.Get(s.Url("/")); });
  SetMessagePump(nullptr);
  EXPECT_EQ(std::string(e.what()), "Read Timeout");
  // 600 ms in slices of at most 250 ms: the pump ran in between.
  EXPECT_GE(pumps.load(), 2);
}

TEST(HttpClientErrors, UnansweredConnectTimesOut) {
  // A listener whose accept queue is full drops further connection attempts.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 0), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(c);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  HttpClient http;
  Timeouts(http, 500);
  const HttpError e = ErrorOf([&] { http.Head("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/"); });
  EXPECT_EQ(std::string(e.what()), "Connect timed out.");
  for (int c : fillers) close(c);
  close(fd);
}

TEST(HttpClientRedirects, FourteenFollowedFifteenthReturned) {
  ScriptedServer s([](ScriptConn& c, const std::string&, int i) {
    c.Send("HTTP/1.1 301 Moved\r\nLocation: /r" + std::to_string(i + 1) + "\r\nContent-Length: 0\r\n\r\n");
  });
  HttpClient http;
  Timeouts(http);
  EXPECT_EQ(http.Get(s.Url("/r0")), "");
  EXPECT_EQ(s.Requests().size(), 15u);
  EXPECT_EQ(http.ResponseCode(), 301);
  EXPECT_EQ(http.Response.Location, s.Url("/r15"));
  EXPECT_EQ(RequestLine(s.Requests()[14]), "GET /r14 HTTP/1.1");
}

TEST(HttpClientRedirects, MethodRulesAndRelativeLocations) {
  ScriptedServer s([](ScriptConn& c, const std::string& req, int) {
    const std::string line = RequestLine(req);
    if (line.find(" /start ") != std::string::npos)
      c.Send("HTTP/1.1 307 Temp\r\nLocation: next\r\nContent-Length: 0\r\n\r\n");
    else if (line.find(" /next ") != std::string::npos)
      c.Send("HTTP/1.1 302 Found\r\nLocation: /final?x=1\r\nContent-Length: 0\r\n\r\n");
    else
      c.Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody");
  });
  HttpClient http;
  Timeouts(http);
  http.Head(s.Url("/start"));
  const auto reqs = s.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(RequestLine(reqs[0]), "HEAD /start HTTP/1.1");
  EXPECT_EQ(RequestLine(reqs[1]), "HEAD /next HTTP/1.1");        // 307 keeps the method
  EXPECT_EQ(RequestLine(reqs[2]), "GET /final?x=1 HTTP/1.1");    // 302 turns it into GET
  EXPECT_EQ(http.ResponseCode(), 200);
}

TEST(HttpClientRedirects, NotModifiedIsNoRedirectButLocationAlwaysIs) {
  {
    ScriptedServer s(Answer("HTTP/1.1 304 Not Modified\r\n\r\n"));
    HttpClient http;
  Timeouts(http);
    EXPECT_EQ(ErrorOf([&] { http.Get(s.Url("/")); }).code(), 304);
    EXPECT_EQ(s.Requests().size(), 1u);
  }
  ScriptedServer s([](ScriptConn& c, const std::string&, int i) {
    if (i == 0)
      c.Send("HTTP/1.1 201 Created\r\nLocation: /new\r\nContent-Length: 0\r\n\r\n");
    else
      c.Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew");
  });
  HttpClient http;
  Timeouts(http);
  EXPECT_EQ(http.Get(s.Url("/")), "new");
  EXPECT_EQ(s.Requests().size(), 2u);
}

TEST(HttpClientCookies, ReturnedToTheirHostOnly) {
  ScriptedServer other(Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), "127.0.0.2");
  ScriptedServer s([](ScriptConn& c, const std::string&, int i) {
    if (i == 0)
      c.Send("HTTP/1.1 302 Found\r\nSet-Cookie: sid=abc; Path=/\r\nSet-Cookie2: v2=\"x\"; Version=1\r\n"
             "Set-Cookie: evil=1; Domain=example.test\r\nLocation: /two\r\nContent-Length: 0\r\n\r\n");
    else
      c.Send("HTTP/1.1 200 OK\r\nSet-Cookie: sid=; Max-Age=0\r\nContent-Length: 0\r\n\r\n");
  });
  HttpClient http;
  Timeouts(http);
  http.Get(s.Url("/one"));
  ASSERT_EQ(s.Requests().size(), 2u);
  EXPECT_EQ(s.Requests()[0].find("Cookie:"), std::string::npos);
  EXPECT_NE(s.Requests()[1].find("\r\nCookie: sid=abc; v2=x\r\n"), std::string::npos);
  http.Get("http://127.0.0.2:" + std::to_string(other.Port()) + "/");
  EXPECT_EQ(other.Requests().at(0).find("Cookie:"), std::string::npos);
  // The second answer expired sid; v2 stays.
  EXPECT_EQ(http.Cookies.HeaderFor("127.0.0.1", "/", false), "v2=x");
}

TEST(HttpCookieJar, DomainPathAndSecureRules) {
  HttpCookieJar jar;
  jar.Store("www.example.test", "/shop/cart", "a=1");                       // host only, path /shop
  jar.Store("www.example.test", "/", "b=2; Domain=.example.test; Path=/");  // whole domain
  jar.Store("www.example.test", "/", "c=3; Secure");
  jar.Store("www.example.test", "/", "d=4; Domain=other.test");             // refused
  EXPECT_EQ(jar.HeaderFor("www.example.test", "/shop/x?y", false), "a=1; b=2");
  EXPECT_EQ(jar.HeaderFor("www.example.test", "/shopping", false), "b=2");
  EXPECT_EQ(jar.HeaderFor("img.example.test", "/shop/x", true), "b=2");
  EXPECT_EQ(jar.HeaderFor("www.example.test", "/", true), "b=2; c=3");
  EXPECT_EQ(jar.HeaderFor("other.test", "/", true), "");
  jar.Store("www.example.test", "/", "b=9; Domain=example.test; Path=/");   // replaces b
  EXPECT_EQ(jar.HeaderFor("example.test", "/", false), "b=9");
  jar.Store("www.example.test", "/", "b=; Domain=example.test; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(jar.HeaderFor("example.test", "/", false), "");
  for (int i = 0; i < 1000; ++i) jar.Store("h.test", "/", "k" + std::to_string(i) + "=v");
  EXPECT_LE(jar.Size(), 300u);
}

TEST(HttpDates, ThreeFormsAndZones) {
  const double utc = EncodeDateTime(1994, 11, 6, 8, 49, 37);
  EXPECT_DOUBLE_EQ(ParseHttpDateUtc("Sun, 06 Nov 1994 08:49:37 GMT"), utc);
  EXPECT_DOUBLE_EQ(ParseHttpDateUtc("Sunday, 06-Nov-94 08:49:37 GMT"), utc);
  EXPECT_DOUBLE_EQ(ParseHttpDateUtc("Sun Nov  6 08:49:37 1994"), utc);
  EXPECT_NEAR(ParseHttpDateUtc("Sun, 06 Nov 1994 10:49:37 +0200"), utc, 1e-9);
  EXPECT_NEAR(ParseHttpDateUtc("Sun, 06 Nov 1994 03:49:37 EST"), utc, 1e-9);
  EXPECT_NEAR(ParseHttpDateUtc("Thursday, 01-Jan-30 00:00:00 GMT"), EncodeDateTime(2030, 1, 1, 0, 0, 0), 1e-9);
  for (const char* bad : {"", "yesterday", "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:00:00 GMT",
                          "Sun, 06 Foo 1994 08:49:37 GMT", "06 Nov 1994", "1 2 3 4 5 6 7 8"})
    EXPECT_EQ(ParseHttpDateUtc(bad), 0) << bad;
  SeasonClock clock;
  platform::ScopedSeam<platform::IClock> seam(&clock);
  // The offset in force at that instant: winter and summer time.
  EXPECT_NEAR(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), EncodeDateTime(1994, 11, 6, 9, 49, 37), 1e-9);
  EXPECT_NEAR(ParseHttpDate("Wed, 06 Jul 1994 08:49:37 GMT"), EncodeDateTime(1994, 7, 6, 10, 49, 37), 1e-9);
  EXPECT_EQ(ParseHttpDate("garbage"), 0);
}

TEST(HttpUrls, SplittingAndLocations) {
  HttpUrl u = ParseHttpUrl("HTTPS://user:pw@Example.test:8443?q=1#frag");
  EXPECT_EQ(u.Scheme, "https");
  EXPECT_EQ(u.Host, "Example.test");
  EXPECT_EQ(u.Port, 8443);
  EXPECT_EQ(u.PathAndQuery, "/?q=1");
  EXPECT_EQ(ParseHttpUrl("example.test").ToString(), "http://example.test/");
  EXPECT_EQ(ParseHttpUrl("https://example.test:443/a").Authority(), "example.test");
  EXPECT_EQ(ParseHttpUrl("http://[::1]:8080/x").Authority(), "[::1]:8080");
  const HttpUrl base = ParseHttpUrl("http://h.test:81/dir/page?x");
  EXPECT_EQ(ResolveHttpLocation(base, "https://o.test/a"), "https://o.test/a");
  EXPECT_EQ(ResolveHttpLocation(base, "//o.test/b"), "http://o.test/b");
  EXPECT_EQ(ResolveHttpLocation(base, "/root"), "http://h.test:81/root");
  EXPECT_EQ(ResolveHttpLocation(base, "other#top"), "http://h.test:81/dir/other");
  EXPECT_EQ(ResolveHttpLocation(base, "?y=2"), "http://h.test:81/dir/page?y=2");
}
