// Loopback stand-in for a raw network printer (the kind a socket:// device
// URI talks to): every connection's bytes become one file in the output
// folder, job-0001.bin, job-0002.bin, ... in arrival order. A file is
// written as .part and renamed once the peer closes, so readers never see a
// partial job.
//
//   private-cups-raw-listener --dir DIR --port-file FILE
//       listens on 127.0.0.1:<free port>, writes the port to FILE (atomically)
//   private-cups-raw-listener --pick-port
//       prints a currently free loopback port and exits
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int fail(const std::string &what)
{
    std::fprintf(stderr, "private-cups-raw-listener: %s: %s\n", what.c_str(), std::strerror(errno));
    return 1;
}

int listenLoopback(int backlog, unsigned short *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool writePortFile(const std::string &path, unsigned short port)
{
    const std::string tmp = path + ".part";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string text = std::to_string(port) + "\n";
    const bool ok = writeAll(fd, text.data(), text.size());
    ::close(fd);
    return ok && ::rename(tmp.c_str(), path.c_str()) == 0;
}

// Copies one connection into DIR/job-NNNN.bin; false only on a local
// write failure (a peer that resets still leaves what it sent).
bool receiveJob(int conn, const std::string &dir, unsigned number)
{
    char name[32];
    std::snprintf(name, sizeof name, "job-%04u", number);
    const std::string part = dir + "/" + name + ".part";
    const std::string done = dir + "/" + name + ".bin";
    const int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return false;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(conn, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (!writeAll(out, buffer, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    ok = ::fsync(out) == 0 && ok;
    ::close(out);
    return ok && ::rename(part.c_str(), done.c_str()) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string dir;
    std::string portFile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--pick-port") {
            unsigned short port = 0;
            const int fd = listenLoopback(1, &port);
            if (fd < 0)
                return fail("bind");
            ::close(fd);
            std::printf("%u\n", port);
            return 0;
        }
        if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (arg == "--port-file" && i + 1 < argc) {
            portFile = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s --dir DIR --port-file FILE | --pick-port\n", argv[0]);
            return 2;
        }
    }
    if (dir.empty() || portFile.empty()) {
        std::fprintf(stderr, "usage: %s --dir DIR --port-file FILE | --pick-port\n", argv[0]);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);

    unsigned short port = 0;
    const int server = listenLoopback(16, &port);
    if (server < 0)
        return fail("listen on 127.0.0.1");
    if (!writePortFile(portFile, port))
        return fail("write " + portFile);

    // One job at a time keeps the numbering equal to the arrival order; a
    // CUPS socket backend sends one job per connection and waits anyway.
    for (unsigned number = 1;; ++number) {
        int conn;
        do {
            conn = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        } while (conn < 0 && errno == EINTR);
        if (conn < 0)
            return fail("accept");
        const bool ok = receiveJob(conn, dir, number);
        ::close(conn);
        if (!ok)
            return fail("store job in " + dir);
    }
}
