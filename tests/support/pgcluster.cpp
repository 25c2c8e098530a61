#include "support/pgcluster.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace testsupport {
namespace {

// How long one of PostgreSQL's programs may take before it counts as hung.
constexpr int programTimeoutMs = 180000;

// Who runs PostgreSQL's programs: initdb and pg_ctl refuse root, so as root
// they run as an unprivileged system user that owns the cluster's folder.
struct Account {
    bool switchUser = false;
    bool found = false;
    uid_t uid = 0;
    gid_t gid = 0;
    QString name;
    QString setpriv;
    QString runuser;
};

const Account& account()
{
    static const Account known = [] {
        Account a;
        if (::geteuid() != 0)
            return a;
        a.switchUser = true;
        for (const char* name : { "postgres", "nobody" }) {
            if (const passwd* entry = ::getpwnam(name)) {
                a.found = true, a.uid = entry->pw_uid, a.gid = entry->pw_gid, a.name = name;
                break;
            }
        }
        a.setpriv = QStandardPaths::findExecutable("setpriv");
        a.runuser = QStandardPaths::findExecutable("runuser");
        return a;
    }();
    return known;
}

QStringList asUser(const QStringList& argv)
{
    const Account& a = account();
    if (!a.switchUser)
        return argv;
    if (!a.setpriv.isEmpty())
        return QStringList { a.setpriv, QString("--reuid=%1").arg(a.uid), QString("--regid=%1").arg(a.gid), "--clear-groups", "--" } + argv;
    return QStringList { a.runuser, "-u", a.name, "--" } + argv;
}

// Gives `path` to the account that runs the cluster's programs.
bool handOver(const QString& path)
{
    const Account& a = account();
    return !a.switchUser || ::chown(QFile::encodeName(path).constData(), a.uid, a.gid) == 0;
}

bool writeFile(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(bytes) == bytes.size() && file.flush() && handOver(path);
}

// Starts argv[0] (an absolute path) in `workdir` with its standard input
// from `input` and its output and errors into `output` (/dev/null for -1),
// and no other descriptor of this program.
pid_t spawn(const QStringList& argv, const QString& workdir, int input, int output)
{
    std::vector<QByteArray> bytes;
    for (const QString& arg : argv)
        bytes.push_back(QFile::encodeName(arg));
    std::vector<char*> args;
    for (QByteArray& arg : bytes)
        args.push_back(arg.data());
    args.push_back(nullptr);
    const QByteArray dir = QFile::encodeName(workdir);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(input >= 0 ? input : null, 0);
        ::dup2(output >= 0 ? output : null, 1);
        ::dup2(output >= 0 ? output : null, 2);
        ::close_range(3, ~0U, 0);
        if (::chdir(dir.constData()) == 0)
            ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (null >= 0)
        ::close(null);
    return pid;
}

// Runs argv to its end: its exit code, or -1 when it could not run or was
// killed for taking too long. What it wrote is added to `output`.
int run(const QStringList& argv, const QString& workdir, std::string* output)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = spawn(argv, workdir, -1, fds[1]);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return -1;
    }
    const QDeadlineTimer deadline(programTimeoutMs);
    pollfd entry { fds[0], POLLIN, 0 };
    bool open = true;
    int status = 0;
    // The program may leave its output open to a child that outlives it, so
    // its end is its exit, not the end of its output.
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (deadline.hasExpired()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            status = -1;
            break;
        }
        if (::poll(open ? &entry : nullptr, open ? 1 : 0, 20) > 0) {
            char buffer[4096];
            const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
            if (got > 0)
                output->append(buffer, static_cast<size_t>(got));
            open = got > 0;
        }
    }
    entry.events = POLLIN;
    while (open && ::poll(&entry, 1, 0) > 0) {
        char buffer[4096];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got > 0)
            output->append(buffer, static_cast<size_t>(got));
        open = got > 0;
    }
    ::close(fds[0]);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A loopback port no one listens on right now.
int freePort()
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(socket);
    return port;
}

std::string trimmed(const char* text)
{
    return QString::fromUtf8(text ? text : "").trimmed().toStdString();
}

// Runs `sql` on a new connection; the first column of the first row goes to
// `value` ("" when none), the reason of a failure to `error`.
bool query(const std::string& connection, const std::string& sql, std::string* value, std::string* error)
{
    PGconn* db = PQconnectdb(connection.c_str());
    bool done = false;
    if (PQstatus(db) != CONNECTION_OK) {
        *error = trimmed(PQerrorMessage(db));
    } else {
        PGresult* result = PQexec(db, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        done = status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
        if (!done) {
            const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
            *error = trimmed(primary ? primary : PQresultErrorMessage(result));
        } else if (status == PGRES_TUPLES_OK && PQntuples(result) > 0 && PQnfields(result) > 0) {
            *value = PQgetvalue(result, 0, 0);
        }
        PQclear(result);
    }
    PQfinish(db);
    return done;
}

} // namespace

QString PgCluster::binDir()
{
    const QDir versions("/usr/lib/postgresql");
    int highest = 0;
    for (const QString& name : versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (name.toInt() > highest && QFileInfo(versions.filePath(name + "/bin/initdb")).isExecutable())
            highest = name.toInt();
    }
    return highest ? versions.filePath(QString::number(highest) + "/bin") : QString();
}

bool PgCluster::available()
{
    const QString bin = binDir();
    if (bin.isEmpty())
        return false;
    for (const char* program : { "initdb", "pg_ctl", "postgres", "pg_basebackup" }) {
        if (!QFileInfo(bin + "/" + program).isExecutable())
            return false;
    }
    const Account& a = account();
    return !a.switchUser || (a.found && !(a.setpriv.isEmpty() && a.runuser.isEmpty()));
}

PgCluster& PgCluster::shared()
{
    static PgCluster cluster;
    return cluster;
}

PgCluster::PgCluster() : dir_(QDir::tempPath() + "/kestrel-pg-XXXXXX")
{
    valid_ = prepareFolder() && initialize() && startOnFreePort();
}

PgCluster::PgCluster(const PgCluster& primary, Standby) : dir_(QDir::tempPath() + "/kestrel-pg-XXXXXX"), standby_(true)
{
    valid_ = (primary.valid_ || fail("the primary is not running")) && prepareFolder() && baseBackup(primary)
        && startOnFreePort();
}

PgCluster::~PgCluster()
{
    if (running_)
        control("stop", "immediate");
    if (guard_ >= 0) {
        // Told that all is done, the guard leaves the folder to us.
        const ssize_t written = ::write(guard_, "done\n", 5);
        static_cast<void>(written);
        ::close(guard_);
    }
}

bool PgCluster::fail(const QString& what, const std::string& output)
{
    QString detail = QString::fromStdString(output).trimmed();
    if (detail.size() > 3000)
        detail = "…" + detail.right(3000);
    error_ = detail.isEmpty() ? what : what + ":\n" + detail;
    return false;
}

bool PgCluster::prepareFolder()
{
    if (!available())
        return fail("PostgreSQL's initdb and pg_ctl are not installed, or there is no user to run them");
    if (!dir_.isValid())
        return fail("cannot make a temporary folder: " + dir_.errorString());
    if (!handOver(dir_.path()))
        return fail("cannot give the folder " + dir_.path() + " to the user " + account().name);
    startGuard();
    return true;
}

// A process of its own that outlives this program: when the program ends
// without saying "done" on the pipe (it crashed or was killed), the guard
// stops the server and removes the folder.
void PgCluster::startGuard()
{
    const QString setsid = QStandardPaths::findExecutable("setsid");
    int fds[2];
    if (setsid.isEmpty() || ::pipe2(fds, O_CLOEXEC) != 0)
        return;
    const QStringList argv = QStringList { setsid, "-f", "/bin/sh", "-c", "read -r line && exit 0; \"$@\"; rm -rf -- \"$0\"",
                                           dir_.path() }
        + asUser({ binDir() + "/pg_ctl", "-D", dataDir(), "-m", "immediate", "stop" });
    const pid_t pid = spawn(argv, "/", fds[0], -1);
    ::close(fds[0]);
    if (pid > 0)
        ::waitpid(pid, nullptr, 0); // setsid -f leaves at once
    guard_ = fds[1];
}

bool PgCluster::initialize()
{
    const QString password = dir_.filePath("password");
    if (!writeFile(password, "kestrel\n"))
        return fail("cannot write " + password);
    std::string output;
    const int code = run(asUser({ binDir() + "/initdb", "-D", dataDir(), "-U", "kestrel", "--pwfile=" + password,
                                  "--auth-local=trust", "--auth-host=scram-sha-256", "-N", "-E", "UTF8", "--locale=C" }),
                         dir_.path(), &output);
    QFile::remove(password);
    if (code != 0)
        return fail("initdb failed", output);
    // The settings of this run (its port) live in a file of their own.
    if (!writeFile(dataDir() + "/postgresql.conf", "include = 'kestrel.conf'\n", QIODevice::Append))
        return fail("cannot add to postgresql.conf");
    return true;
}

bool PgCluster::baseBackup(const PgCluster& primary)
{
    const QString source = QString("host=127.0.0.1 port=%1 user=kestrel password=kestrel").arg(primary.port_);
    std::string output;
    const int code = run(asUser({ binDir() + "/pg_basebackup", "-d", source, "-D", dataDir(), "-R", "-X", "stream",
                                  "-c", "fast", "-N" }),
                         dir_.path(), &output);
    return code == 0 || fail("pg_basebackup failed", output);
}

bool PgCluster::writeSettings()
{
    const QByteArray settings = QString("listen_addresses = '127.0.0.1'\n"
                                        "port = %1\n"
                                        "unix_socket_directories = '%2'\n"
                                        "fsync = off\n"
                                        "full_page_writes = off\n"
                                        "max_connections = 300\n"
                                        "wal_level = replica\n"
                                        "max_wal_senders = 5\n"
                                        "hot_standby = on\n")
                                    .arg(port_)
                                    .arg(dir_.path())
                                    .toUtf8();
    return writeFile(dataDir() + "/kestrel.conf", settings) || fail("cannot write kestrel.conf");
}

// The port is free when it is chosen; another program may take it before
// the server binds it, and then the next one is tried.
bool PgCluster::startOnFreePort()
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freePort();
        if (port_ == 0)
            return fail("no free loopback port");
        if (!writeSettings())
            return false;
        if (start())
            return true;
        if (!error_.contains("could not bind"))
            return false;
    }
    return false;
}

bool PgCluster::control(const char* action, const char* mode)
{
    QStringList argv { binDir() + "/pg_ctl", "-D", dataDir(), "-l", dir_.filePath("log"), "-w", "-t", "120" };
    if (mode)
        argv << "-m" << mode;
    argv << action;
    std::string output;
    if (run(asUser(argv), dir_.path(), &output) == 0)
        return true;
    QFile log(dir_.filePath("log"));
    if (log.open(QIODevice::ReadOnly))
        output += "\n" + log.readAll().right(2000).toStdString();
    return fail(QString("pg_ctl %1 failed").arg(action), output);
}

bool PgCluster::start()
{
    running_ = control("start");
    return running_;
}

bool PgCluster::stop()
{
    if (!control("stop", "fast"))
        return false;
    running_ = false;
    return true;
}

bool PgCluster::restart()
{
    running_ = control("restart", "fast");
    return running_;
}

std::unique_ptr<PgCluster> PgCluster::startStandby()
{
    return std::unique_ptr<PgCluster>(new PgCluster(*this, Standby {}));
}

bool PgCluster::pauseReplay()
{
    return standby_ && execute("postgres", "SELECT pg_wal_replay_pause()");
}

bool PgCluster::resumeReplay()
{
    return standby_ && execute("postgres", "SELECT pg_wal_replay_resume()");
}

std::string PgCluster::createDatabase()
{
    const std::string name = "kestrel_" + std::to_string(++databases_);
    std::string value, error;
    if (query(connection("postgres"), "CREATE DATABASE " + name, &value, &error))
        return name;
    fail("cannot create a database", error);
    return std::string();
}

bool PgCluster::dropDatabase(const std::string& db) const
{
    return execute("postgres", "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
}

std::string PgCluster::url(const std::string& db) const
{
    return "postgresql://kestrel:kestrel@127.0.0.1:" + std::to_string(port_) + "/" + db;
}

std::string PgCluster::urlWithoutPassword(const std::string& db) const
{
    return "postgresql://kestrel@127.0.0.1:" + std::to_string(port_) + "/" + db;
}

std::string PgCluster::connection(const std::string& db) const
{
    return "host=127.0.0.1 port=" + std::to_string(port_) + " user=kestrel password=kestrel dbname=" + db
        + " connect_timeout=30 sslmode=disable gssencmode=disable";
}

std::string PgCluster::value(const std::string& db, const std::string& sql) const
{
    return valueAt(connection(db), sql);
}

bool PgCluster::execute(const std::string& db, const std::string& sql) const
{
    return executeAt(connection(db), sql);
}

std::string PgCluster::valueAt(const std::string& connection, const std::string& sql)
{
    std::string value, error;
    return query(connection, sql, &value, &error) ? value : "error: " + error;
}

bool PgCluster::executeAt(const std::string& connection, const std::string& sql)
{
    std::string value, error;
    return query(connection, sql, &value, &error);
}

} // namespace testsupport
