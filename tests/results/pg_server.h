// A PostgreSQL server of the test's own: initdb into a scratch folder, started on a free port
// of 127.0.0.1 with its socket in that folder, as an unprivileged user when the tests run as
// root (the server refuses root), stopped and removed at the end. Debian's postgresql package
// provides the programs; nothing is mocked.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pgtest {

struct ServerOptions {
  // Host connections then need the superuser's password (scram-sha-256), as a line's server
  // would; without it they are trusted.
  bool password = false;
  // Commits reach the disk, as on a line's server; tests leave it off to run faster.
  bool fsync = false;
};

class PgServer {
 public:
  // nullptr with `error` when the server cannot be made or started.
  static std::unique_ptr<PgServer> Start(const ServerOptions& options, std::string* error);
  ~PgServer();
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  // Stops the server, keeping its data (an outage); Resume starts it again on the same port.
  int Stop(std::string* error);
  int Resume(std::string* error);

  // "postgresql://postgres@127.0.0.1:PORT/DB", without the password.
  std::string Url(const std::string& db = "postgres") const;
  int port() const { return port_; }
  const std::string& password() const { return password_; }
  const std::filesystem::path& folder() const { return folder_; }

  // Runs `sql` as the superuser in `db`; the rows as text, NULL as "NULL". 1; 0 with `error`.
  int Query(const std::string& sql, std::vector<std::vector<std::string>>* rows, std::string* error,
            const std::string& db = "postgres") const;
  // A new empty database.
  int CreateDatabase(const std::string& name, std::string* error) const;

 private:
  PgServer() = default;
  int Control(const std::vector<std::string>& args, std::string* error) const;

  std::filesystem::path folder_;
  std::filesystem::path bin_;
  int port_ = 0;
  std::string password_;
  bool fsync_ = false;
  bool running_ = false;
};

}  // namespace pgtest
