/*
 * Starts a private PulseAudio server as a child process and returns from the constructor only once
 * its socket takes connections, so a test can play or list devices straight away. The socket path
 * is shared by construction, probing and destruction, so two servers must not live at once.
 */
#include "tests/devices/PulseServer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "tests/devices/TestDevices.h"
#include "tests/fixtures/FixtureSupport.h"

namespace flumari::test {
namespace {

// Probes by really connecting, since a socket file can exist with nobody listening.
bool Accepts(const std::string& socketPath) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace

PulseServer::PulseServer() {
  const std::string socketPath = PulseSocketPath();
  // A server ended by Kill cannot remove its socket file, and a stale one must not stand in the
  // new server's way.
  unlink(socketPath.c_str());
  ChildOptions options;
  options.logPath = Home.File("pulseaudio.log");
  // Everything the server keeps stays in its own folder, and it never reaches a session bus.
  options.env = {"HOME=" + Home.Path(), "XDG_RUNTIME_DIR=" + Home.Path(), "XDG_CONFIG_HOME=" + Home.Path(),
                 "DBUS_SESSION_BUS_ADDRESS=disabled:", "DISPLAY="};
  // The socket module comes last: once it accepts, both devices exist.
  const std::string script = Home.File("server.pa");
  WriteFile(script, std::string("load-module module-null-source source_name=") + SourceName +
                        "\nload-module module-null-sink sink_name=flumari_null_sink"
                        "\nload-module module-native-protocol-unix auth-anonymous=1 socket=" + socketPath + "\n");
  // Staying in the foreground keeps the server itself as the child that IsRunning and Kill act on.
  Daemon.Start({"pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                "--use-pid-file=no", "--log-target=stderr"},
               options);
  Deadline deadline(15000);
  while (!Accepts(socketPath)) {
    // A throw here skips the destructor.
    if (!Daemon.IsRunning() || deadline.Passed())
      throw FixtureError("The PulseAudio server did not come up on " + socketPath + ":\n" + Daemon.LogTail());
    usleep(20000);
  }
}

void PulseServer::Kill() {
  Daemon.Kill(SIGKILL);
  Daemon.Wait(5000);
}

PulseServer::~PulseServer() {
  Daemon.Stop();
  unlink(PulseSocketPath().c_str());
}

}  // namespace flumari::test
