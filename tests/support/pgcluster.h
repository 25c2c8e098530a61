#pragma once

#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <string>

namespace testsupport {

// A throwaway PostgreSQL cluster made with Debian's postgresql package: a new
// cluster in a temporary folder, on a free loopback port, tuned for speed
// rather than safety (no fsync). It is stopped and removed with the object,
// and by a guard process of its own when the program dies first. Its
// superuser is "kestrel" with the password "kestrel"; connections over TCP
// need the password, those over the Unix socket in the folder do not.
// Run as root, its programs run as the unprivileged user "postgres" (or
// "nobody"), which owns the folder.
class PgCluster {
public:
    PgCluster();
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // The folder with initdb, pg_ctl, postgres and pg_basebackup of the
    // highest version installed, or "" when there is none.
    static QString binDir();
    // Whether a cluster can be made here at all.
    static bool available();
    // One cluster for the whole program, started at its first use and
    // removed at exit.
    static PgCluster& shared();

    // Whether the cluster was made and started; else error() tells why.
    bool valid() const { return valid_; }
    const QString& error() const { return error_; }
    int port() const { return port_; }
    QString folder() const { return dir_.path(); }

    // A new empty database with a name of its own; "" when it cannot be made,
    // with the reason in error().
    std::string createDatabase();
    // Drops database `db`, closing the connections still open to it.
    bool dropDatabase(const std::string& db) const;
    // postgresql://kestrel:kestrel@127.0.0.1:<port>/<db>, and without ":kestrel".
    std::string url(const std::string& db) const;
    std::string urlWithoutPassword(const std::string& db) const;

    // The first column of the first row `sql` gives on database `db`, as text:
    // "" when there is no row (or a NULL), "error: <message>" on failure.
    std::string value(const std::string& db, const std::string& sql) const;
    // Runs `sql` (statements separated by semicolons) on `db`.
    bool execute(const std::string& db, const std::string& sql) const;
    // The same on any libpq connection string or URL.
    static std::string valueAt(const std::string& connection, const std::string& sql);
    static bool executeAt(const std::string& connection, const std::string& sql);

    // Stops the server (fast shutdown) and starts it again on the same port
    // and folder; restart() does both at once. Each waits until it is done.
    bool stop();
    bool start();
    bool restart();

    // A streaming replica of this cluster: a base backup started on a port of
    // its own with hot_standby on, removed like this one. Check its valid().
    std::unique_ptr<PgCluster> startStandby();
    // On a replica: stop applying the primary's changes, and go on again.
    bool pauseReplay();
    bool resumeReplay();

private:
    struct Standby { };
    PgCluster(const PgCluster& primary, Standby);
    bool prepareFolder();
    bool initialize();
    bool baseBackup(const PgCluster& primary);
    bool startOnFreePort();
    bool writeSettings();
    bool control(const char* action, const char* mode = nullptr);
    void startGuard();
    bool fail(const QString& what, const std::string& output = std::string());
    std::string connection(const std::string& db) const;
    QString dataDir() const { return dir_.filePath("data"); }

    QTemporaryDir dir_;
    bool standby_ = false;
    bool valid_ = false;
    bool running_ = false;
    int port_ = 0;
    int guard_ = -1; // the write end of the guard's pipe
    QString error_;
    std::atomic<int> databases_ { 0 };
};

} // namespace testsupport
