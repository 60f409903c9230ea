#include "pg_server.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "support/run_program.h"

namespace pgtest {

namespace fs = std::filesystem;

namespace {

// The newest server Debian installed: /usr/lib/postgresql/VERSION/bin.
fs::path ServerPrograms() {
  std::vector<fs::path> found;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ignored)) {
    if (fs::exists(entry.path() / "bin" / "initdb")) found.push_back(entry.path() / "bin");
  }
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return std::stoi(a.parent_path().filename().string()) <
           std::stoi(b.parent_path().filename().string());
  });
  return found.empty() ? fs::path() : found.back();
}

// A port nobody listens on now. Another program could take it before the server does; the
// start then fails and says so.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::unique_ptr<PgServer> PgServer::Start(const ServerOptions& options, std::string* error) {
  std::unique_ptr<PgServer> server(new PgServer());
  server->bin_ = ServerPrograms();
  if (server->bin_.empty()) {
    *error = "no PostgreSQL server under /usr/lib/postgresql (Debian's postgresql package)";
    return nullptr;
  }
  std::string pattern = (fs::temp_directory_path() / "pg_test_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    *error = "no scratch folder for the server";
    return nullptr;
  }
  server->folder_ = pattern;
  server->fsync_ = options.fsync;
  if (::geteuid() == 0) {
    // The server will not run as root; the folder becomes the unprivileged user's.
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr ||
        ::chown(server->folder_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      *error = "the scratch folder could not be given to the user nobody";
      return nullptr;
    }
    fs::permissions(server->folder_, fs::perms::owner_all);
  }
  std::vector<std::string> init = {"initdb",
                                   "-D",
                                   (server->folder_ / "data").string(),
                                   "-U",
                                   "postgres",
                                   "-E",
                                   "UTF8",
                                   "--locale=C",
                                   "--no-sync",
                                   "--auth-local=trust"};
  if (options.password) {
    server->password_ = "line-secret-7";
    { std::ofstream(server->folder_ / "pwfile") << server->password_ << "\n"; }
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (::chown((server->folder_ / "pwfile").c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
        *error = "the password file could not be given to the user nobody";
        return nullptr;
      }
    }
    init.insert(init.end(),
                {"--auth-host=scram-sha-256", "--pwfile=" + (server->folder_ / "pwfile").string()});
  } else {
    init.push_back("--auth-host=trust");
  }
  if (!server->Control(init, error)) return nullptr;
  server->port_ = FreePort();
  if (server->port_ == 0) {
    *error = "no free port on 127.0.0.1";
    return nullptr;
  }
  if (!server->Resume(error)) return nullptr;
  return server;
}

PgServer::~PgServer() {
  std::string ignored;
  if (running_) Stop(&ignored);
  std::error_code also_ignored;
  if (!folder_.empty()) fs::remove_all(folder_, also_ignored);
}

int PgServer::Control(const std::vector<std::string>& args, std::string* error) const {
  std::vector<std::string> argv;
  fs::path program = bin_ / args[0];
  if (::geteuid() == 0) {
    argv = {"-u", "nobody", "--", program.string()};
    program = "/usr/sbin/runuser";
  }
  argv.insert(argv.end(), args.begin() + 1, args.end());
  const fs::path out = folder_ / "control.out";
  const fs::path err = folder_ / "control.err";
  const int status = tsupport::RunProgram({program, argv, folder_, out, err, 120});
  if (status == 0) return 1;
  *error = args[0] + " ended with status " + std::to_string(status) + ": " + ReadAll(err) +
           ReadAll(out) + ReadAll(folder_ / "server.log");
  return 0;
}

int PgServer::Stop(std::string* error) {
  if (!Control({"pg_ctl", "-D", (folder_ / "data").string(), "-m", "fast", "-w", "stop"}, error)) {
    return 0;
  }
  running_ = false;
  return 1;
}

int PgServer::Resume(std::string* error) {
  // fsync off unless asked: a test server need not survive a power cut, and every commit is
  // faster.
  const std::string settings = "-p " + std::to_string(port_) + " -k " + folder_.string() +
                               " -c listen_addresses=127.0.0.1 -c fsync=" + (fsync_ ? "on" : "off");
  if (!Control({"pg_ctl", "-D", (folder_ / "data").string(), "-l",
                (folder_ / "server.log").string(), "-o", settings, "-w", "-t", "60", "start"},
               error)) {
    return 0;
  }
  running_ = true;
  return 1;
}

std::string PgServer::Url(const std::string& db) const {
  return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + db;
}

int PgServer::Query(const std::string& sql, std::vector<std::vector<std::string>>* rows,
                    std::string* error, const std::string& db) const {
  // Through the socket in the folder, which trusts the superuser whatever the host rule says.
  const std::string conninfo =
      "host=" + folder_.string() + " port=" + std::to_string(port_) + " user=postgres dbname=" + db;
  PGconn* connection = PQconnectdb(conninfo.c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    *error = PQerrorMessage(connection);
    PQfinish(connection);
    return 0;
  }
  PGresult* result = PQexec(connection, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  int ok = 1;
  if (status == PGRES_TUPLES_OK) {
    rows->clear();
    for (int i = 0; i < PQntuples(result); ++i) {
      std::vector<std::string> row;
      for (int j = 0; j < PQnfields(result); ++j) {
        row.push_back(PQgetisnull(result, i, j) ? "NULL" : PQgetvalue(result, i, j));
      }
      rows->push_back(std::move(row));
    }
  } else if (status != PGRES_COMMAND_OK) {
    *error = PQerrorMessage(connection);
    ok = 0;
  }
  PQclear(result);
  PQfinish(connection);
  return ok;
}

int PgServer::CreateDatabase(const std::string& name, std::string* error) const {
  std::vector<std::vector<std::string>> rows;
  return Query("CREATE DATABASE " + name, &rows, error);
}

}  // namespace pgtest
