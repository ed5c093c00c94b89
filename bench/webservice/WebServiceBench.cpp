// Peak memory of one playlist query whose answer is made of nested, unclosed
// <Field Name="Name"> tags (every value then runs to the one closing tag at
// the end). Serves the answer once on 127.0.0.1:52199 from a thread of its
// own, reads it with the client, prints the time, the tracks read, the
// reason given and the process's peak resident size.
//
//   webservice_bench [answer size in KiB, default 228]

#include "HttpClient.h"
#include "WebService.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char **argv) {
  QCoreApplication application(argc, argv);
  THttpClient::GlobalInit();
  const qint64 kib = argc > 1 ? std::atoll(argv[1]) : 228;
  QByteArray body = "<Response>";
  const QByteArray tag = "<Field Name=\"Name\">x";
  body.reserve(kib * 1024 + 64);
  while (body.size() < kib * 1024)
    body += tag;
  body += "</Field></Response>";
  const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
                            body;
  body = QByteArray();

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(52199);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0) {
    std::perror("listen on 127.0.0.1:52199");
    return 1;
  }
  std::thread server([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0)
      return;
    char head[4096];
    (void)::recv(fd, head, sizeof head, 0);
    qsizetype sent = 0;
    while (sent < answer.size()) {
      const ssize_t step = ::send(fd, answer.constData() + sent,
                                  static_cast<size_t>(answer.size() - sent), MSG_NOSIGNAL);
      if (step <= 0)
        break;
      sent += step;
    }
    ::close(fd);
  });

  QElapsedTimer clock;
  clock.start();
  const WebService::TPlaylistResult result = WebService::ReadPlaylist(u"127.0.0.1"_qs);
  const qint64 elapsed = clock.elapsed();
  server.join();
  ::close(listener);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("answer: %lld KiB of nested unclosed Name fields\n", static_cast<long long>(kib));
  std::printf("time: %lld ms, tracks: %lld\n", static_cast<long long>(elapsed),
              static_cast<long long>(result.Items.size()));
  std::printf("reason: %s\n", qPrintable(result.Problem));
  std::printf("peak RSS: %.1f MB\n", usage.ru_maxrss / 1024.0);
  return 0;
}
