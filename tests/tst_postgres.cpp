// The service on PostgreSQL: instances of kestrel-service on one database
// behave as one service, survive the death of one of them and a restart of
// the database, and read from a streaming replica only what is current.

#include "service/store.h"
#include "service/storepool.h"
#include "service/timegeo.h"
#include "support/pgcluster.h"

#include <QProcess>
#include <QtTest>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using nlohmann::json;
using testsupport::PgCluster;

namespace {

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Answer {
    int status = 0;
    json body;
    std::string head; // of a 204 answer, from its header
};

// One request to the service on `port`.
Answer request(int port, const std::string& method, const std::string& target, const json& body)
{
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    const std::string text = body.dump();
    auto result = method == "PUT" ? client.Put(target, text, "application/json")
                                  : client.Post(target, text, "application/json");
    Answer answer { 0, json::object(), {} };
    if (!result)
        return answer;
    answer.status = result->status;
    answer.body = json::parse(result->body, nullptr, false);
    if (!answer.body.is_object())
        answer.body = json::object();
    answer.head = QByteArray::fromPercentEncoding(result->get_header_value("Kestrel-Head").c_str()).toStdString();
    return answer;
}

// A kestrel-service serve process on a free loopback port.
class Instance {
public:
    explicit Instance(const std::string& database, const QStringList& options = {}, const QString& password = {})
    {
        if (!password.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("PGPASSWORD", password);
            process_.setProcessEnvironment(environment);
        }
        process_.start(KESTREL_SERVICE_BINARY,
                       QStringList { "serve", "--db", QString::fromStdString(database), "--port", "0" } + options);
        QByteArray output;
        QDeadlineTimer deadline(120000);
        while (!output.contains('\n') && !deadline.hasExpired() && process_.state() != QProcess::NotRunning) {
            process_.waitForReadyRead(1000);
            output += process_.readAllStandardOutput();
        }
        const QByteArray line = output.left(output.indexOf('\n'));
        if (line.startsWith("listening on http://127.0.0.1:"))
            port_ = line.mid(line.lastIndexOf(':') + 1).chopped(1).toInt();
        else
            qWarning("the service did not start: %s %s", line.constData(), process_.readAllStandardError().constData());
    }
    ~Instance()
    {
        process_.terminate();
        if (!process_.waitForFinished(10000))
            process_.kill();
        process_.waitForFinished();
    }
    int port() const { return port_; }
    bool running() const { return process_.state() == QProcess::Running; }
    void kill()
    {
        process_.kill();
        process_.waitForFinished();
    }

    Answer post(const std::string& target, const json& body) const { return request(port_, "POST", target, body); }
    Answer put(const std::string& endpoint, const json& body) const { return request(port_, "PUT", "/" + endpoint, body); }

private:
    QProcess process_;
    int port_ = 0;
};

struct Phone {
    std::string userId, phoneKey;
    json key() const { return { { "userID", userId }, { "phoneKey", phoneKey } }; }
};

Phone registerPhone(const Instance& instance)
{
    const Answer a = instance.post("/phone/register", { { "phoneName", "Pixel" } });
    return { a.body.value("userID", ""), a.body.value("phoneKey", "") };
}

// `count` fixes a second apart from `first` (UTC ms), walking north from Munich.
json fixes(int64_t first, int count)
{
    json list = json::array();
    for (int i = 0; i < count; ++i)
        list.push_back({ { "time", service::formatIsoTime(first + i * 1000LL) }, { "latitude", 48.1 + i * 1e-5 },
                         { "longitude", 11.5 }, { "altitude", 520 }, { "accuracy", 5 }, { "timeZoneId", "Europe/Berlin" } });
    return list;
}

// The phone's upload of these fixes.
json upload(const Phone& phone, json list)
{
    json body = phone.key();
    body["fixes"] = std::move(list);
    return body;
}

constexpr int64_t cameraAhead = 3797000; // the camera's clock is 1 h 3 min 17 s ahead

json camera(const std::string& userId, int64_t cameraTime, const std::string& model)
{
    return { { "dateTimeOriginal", service::formatWallClock(cameraTime) }, { "model", model },
             { "serialNumber", "1234" }, { "internalSerialNumber", "" }, { "userID", userId } };
}

// Synchronizes the camera `model` through `instance` with a new code of the
// phone's, made through `maker`.
Answer synchronize(const Instance& maker, const Instance& instance, const Phone& phone, const std::string& model)
{
    const Answer code = maker.post("/phone/syncCode", phone.key());
    json sync = camera(phone.userId, code.body.value("created", int64_t(0)) + cameraAhead, model);
    sync["syncID"] = code.body.value("syncID", "");
    sync["elapsedTime"] = 0;
    return instance.put("syncCamera", sync);
}

} // namespace

class TestPostgres : public QObject {
    Q_OBJECT

    PgCluster& cluster() { return PgCluster::shared(); }
    std::string newDatabase() { return cluster().url(cluster().createDatabase()); }

private slots:
    void initTestCase()
    {
        if (!PgCluster::available()) {
            std::fputs("SKIP: PostgreSQL's initdb and pg_ctl are not installed\n", stdout);
            std::fflush(stdout);
            std::_Exit(77);
        }
        QVERIFY2(cluster().valid(), qPrintable(cluster().error()));
    }

    void databaseNames_data()
    {
        QTest::addColumn<QString>("database");
        QTest::addColumn<bool>("postgres");
        QTest::addColumn<QString>("shown");
        QTest::newRow("file") << "/var/lib/kestrel/service.db" << false << "/var/lib/kestrel/service.db";
        QTest::newRow("relative file with =") << "./a=b.db" << false << "./a=b.db";
        QTest::newRow("url") << "postgresql://kestrel:s3cret@db:5432/kestrel" << true << "postgresql://kestrel@db:5432/kestrel";
        QTest::newRow("short url") << "postgres://k:p@db/kestrel" << true << "postgres://k@db/kestrel";
        QTest::newRow("url without password") << "postgresql://kestrel@db/k" << true << "postgresql://kestrel@db/k";
        QTest::newRow("password in the query") << "postgresql://db/k?user=a&password=s3cret&sslmode=require" << true
                                               << "postgresql://db/k?user=a&password=***&sslmode=require";
        QTest::newRow("keywords") << "host=db dbname=k password=s3cret user=a" << true
                                  << "host=db dbname=k password=*** user=a";
        QTest::newRow("quoted password") << "dbname=k password='s3 cr\\'et' host=db" << true
                                         << "dbname=k password=*** host=db";
    }

    void databaseNames()
    {
        QFETCH(QString, database);
        QTEST(service::isPostgresDatabase(database.toStdString()), "postgres");
        QTEST(QString::fromStdString(service::Store::shownDatabase(database.toStdString())), "shown");
    }

    // Wrong databases and options end the program with a message that shows no password.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("told");
        QTest::newRow("no server") << QStringList { "--db", "postgresql://kestrel:s3cret@127.0.0.1:1/k" } << 1
                                   << "kestrel-service: cannot connect to the database: ";
        QTest::newRow("pool of none") << QStringList { "--db-connections", "0" } << 2
                                      << "kestrel-service serve: --db-connections \"0\" is not a number from 1 to 1000";
        QTest::newRow("replica of a file") << QStringList { "--db", "@FILE@", "--db-read", "postgresql://k:s3cret@h/k" } << 1
                                           << "kestrel-service: --db-read postgresql://k@h/k: only a PostgreSQL "
                                              "database can have replicas";
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QTemporaryDir dir;
        arguments.replaceInStrings("@FILE@", dir.filePath("service.db"));
        QProcess process;
        process.start(KESTREL_SERVICE_BINARY, QStringList { "serve", "--port", "0" } + arguments);
        QVERIFY(process.waitForFinished(60000));
        QTEST(process.exitCode(), "exitCode");
        const QString error = QString::fromUtf8(process.readAllStandardError());
        QFETCH(QString, told);
        QVERIFY2(error.startsWith(told) && !error.contains("\ndatabase:"), qPrintable(error));
        QVERIFY(!error.contains("s3cret"));
    }

    // Instances that start at once on a new database both find it ready; a
    // database of a newer program is left alone.
    void schema()
    {
        const std::string database = newDatabase();
        std::atomic<int> opened { 0 };
        std::vector<std::thread> starting;
        for (int i = 0; i < 4; ++i)
            starting.emplace_back([&] {
                service::Store store;
                opened += store.open(database) && store.userCount() == 0;
            });
        for (std::thread& thread : starting)
            thread.join();
        QCOMPARE(opened.load(), 4);
        QCOMPARE(PgCluster::valueAt(database, "SELECT string_agg(version::text, ',') FROM schema_version"),
                 std::to_string(service::Store::schemaVersion()));
        // The commands that fill a database take it too.
        QProcess demo;
        demo.start(KESTREL_SERVICE_BINARY, { "demo", "--db", QString::fromStdString(database) });
        QVERIFY(demo.waitForFinished(60000) && demo.exitCode() == 0);
        QVERIFY(std::stoi(PgCluster::valueAt(database, "SELECT count(*) FROM fixes")) > 20000);
        QVERIFY(PgCluster::executeAt(database, "UPDATE schema_version SET version = 99"));
        std::string error;
        service::Store newer;
        QVERIFY(!newer.open(database, &error));
        QVERIFY2(error.find("has schema version 99, newer than this program's") != std::string::npos, error.c_str());
    }

    // A connection that breaks under a request is replaced and the read done
    // again; the pool never holds more connections than its bound.
    void brokenConnection()
    {
        const std::string database = newDatabase();
        service::Store store;
        store.setConnectionLimit(3);
        QVERIFY(store.open(database));
        const auto user = store.createUser("Pixel");
        QVERIFY(user);
        {
            const service::Store::Reading reading(store);
            QCOMPARE(PgCluster::valueAt(database, "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                                  "WHERE application_name = 'kestrel-service'"),
                     std::string("1"));
            QCOMPARE(store.userById(user->userId)->id, user->id);
        }
        std::vector<std::thread> burst;
        std::atomic<int> done { 0 };
        for (int i = 0; i < 12; ++i)
            burst.emplace_back([&] {
                for (int k = 0; k < 10; ++k)
                    done += store.createUser("Phone").has_value() && store.userCount().has_value();
            });
        for (std::thread& thread : burst)
            thread.join();
        QCOMPARE(done.load(), 120);
        QCOMPARE(store.userCount(), std::optional<int64_t>(121));
        QVERIFY(std::stoi(PgCluster::valueAt(database, "SELECT count(*) FROM pg_stat_activity "
                                                       "WHERE application_name = 'kestrel-service'")) <= 3);
    }

    // Register on one, send fixes to the other, synchronize on the first,
    // geotag on the second.
    void twoInstancesAsOne()
    {
        const std::string name = cluster().createDatabase();
        const std::string database = cluster().url(name);
        // One takes the password from the environment, as every libpq program may.
        const Instance a(database), b(cluster().urlWithoutPassword(name), {}, "kestrel");
        QVERIFY(a.port() && b.port());
        const Phone phone = registerPhone(a);
        const int64_t start = nowMs() - 600000;
        QCOMPARE(b.post("/phone/fixes", upload(phone, fixes(start, 300))).status, 200);
        QCOMPARE(synchronize(b, a, phone, "Canon EOS 5D").status, 200);
        const Answer found = b.put("geocodeImage", camera(phone.userId, start + 100000 + cameraAhead, "Canon EOS 5D"));
        QCOMPARE(found.status, 200);
        // The camera's offset is known to the millisecond, its photos' times to the second.
        QVERIFY2(std::abs(found.body.value("latitude", 0.0) - 48.101) < 2e-5, found.body.dump().c_str());
        QCOMPARE(a.put("getSyncList", { { "userID", phone.userId } }).body["cameras"].size(), size_t(1));
    }

    // A code hands out its owner's identifier once, also when two instances
    // are asked for it at the same moment.
    void codeGrantedOnce()
    {
        const std::string database = newDatabase();
        const Instance a(database), b(database);
        QVERIFY(a.port() && b.port());
        const Phone phone = registerPhone(a);
        for (int round = 0; round < 100; ++round) {
            const Answer code = a.post("/phone/syncCode", phone.key());
            json sync = camera("", code.body.value("created", int64_t(0)) + cameraAhead, "Canon EOS 5D");
            sync["syncID"] = code.body.value("syncID", "");
            sync["elapsedTime"] = 0;
            std::atomic<int> ready { 0 };
            Answer answers[2];
            const auto ask = [&](int which) {
                ++ready;
                while (ready.load() < 2) {
                }
                answers[which] = (which ? b : a).put("syncCamera", sync);
            };
            std::thread first(ask, 0), second(ask, 1);
            first.join();
            second.join();
            const int granted = (answers[0].status == 200) + (answers[1].status == 200);
            QVERIFY2(granted == 1, qPrintable(QString("round %1: %2 and %3").arg(round).arg(answers[0].status).arg(answers[1].status)));
            QCOMPARE(answers[0].status == 200 ? answers[1].head : answers[0].head, std::string("Synchronization code used"));
        }
    }

    // An instance killed during uploads through both: every upload answered
    // with 200 is stored whole, and the other instance goes on.
    void killedDuringUploads()
    {
        const std::string database = newDatabase();
        auto a = std::make_unique<Instance>(database);
        const Instance b(database);
        QVERIFY(a->port() && b.port());
        const Phone phone = registerPhone(b);
        constexpr int uploads = 50, perUpload = 2000;
        const int64_t start = nowMs() - (uploads * perUpload + 3600) * 1000LL;
        std::atomic<int> answered { 0 };
        std::vector<int> status(uploads, 0);
        std::vector<std::thread> senders;
        const int portA = a->port();
        for (int i = 0; i < uploads; ++i)
            senders.emplace_back([&, i] {
                const json body = upload(phone, fixes(start + i * perUpload * 1000LL, perUpload));
                status[static_cast<size_t>(i)] = request(i % 2 ? b.port() : portA, "POST", "/phone/fixes", body).status;
                ++answered;
            });
        QTRY_VERIFY_WITH_TIMEOUT(answered.load() >= 4, 60000);
        a->kill();
        for (std::thread& sender : senders)
            sender.join();
        int stored = 0;
        for (int i = 0; i < uploads; ++i) {
            const int64_t first = start + i * perUpload * 1000LL;
            const std::string count = PgCluster::valueAt(database, "SELECT count(*) FROM fixes WHERE time BETWEEN "
                + std::to_string(first) + " AND " + std::to_string(first + (perUpload - 1) * 1000LL));
            if (status[static_cast<size_t>(i)] == 200) {
                QCOMPARE(count, std::to_string(perUpload));
                ++stored;
            }
            if (i % 2)
                QCOMPARE(status[static_cast<size_t>(i)], 200);
        }
        QVERIFY(stored >= uploads / 2);
        qInfo("%d of %d uploads stored, the others cut off by the kill", stored, uploads);
        QCOMPARE(registerPhone(b).userId.size(), size_t(32));
    }

    // The database restarts under a run of requests: the instances answer
    // again at once, without a restart of their own.
    void databaseRestarts()
    {
        const std::string database = newDatabase();
        const Instance a(database), b(database);
        QVERIFY(a.port() && b.port());
        const Phone phone = registerPhone(a);
        std::atomic<bool> asking { true };
        std::atomic<int> answers { 0 };
        std::thread load([&] {
            for (int i = 0; asking; ++i)
                answers += (i % 2 ? a : b).put("getSyncList", { { "userID", phone.userId } }).status != 0;
        });
        QTRY_VERIFY(answers.load() > 10);
        QVERIFY(cluster().restart());
        const int before = answers.load();
        QTRY_VERIFY(answers.load() > before + 10);
        asking = false;
        load.join();
        QVERIFY(a.running() && b.running());
        for (const Instance* instance : { &a, &b }) {
            QCOMPARE(instance->put("getSyncList", { { "userID", phone.userId } }).status, 200);
            QCOMPARE(instance->post("/phone/fixes", upload(phone, fixes(nowMs() - 5000, 2))).status, 200);
        }
    }

    // Reads go to a replica that is current, and to the primary when it is
    // not: a camera synchronized a moment ago is known at once.
    void replica()
    {
        const std::string name = cluster().createDatabase();
        const auto standby = cluster().startStandby();
        QVERIFY2(standby && standby->valid(), standby ? qPrintable(standby->error()) : "no standby");
        const Instance c(cluster().url(name), { "--db-read", QString::fromStdString(standby->url(name)) });
        QVERIFY(c.port());
        const Phone phone = registerPhone(c);
        const int64_t start = nowMs() - 600000;
        QCOMPARE(c.post("/phone/fixes", upload(phone, fixes(start, 300))).status, 200);
        QCOMPARE(synchronize(c, c, phone, "Canon EOS 5D").status, 200);
        const auto served = [&] {
            return standby->value(name, "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'kestrel-service'");
        };
        QTRY_VERIFY(c.put("geocodeImage", camera(phone.userId, start + 1000 + cameraAhead, "Canon EOS 5D")).status == 200
                    && served() != "0");

        QVERIFY(standby->pauseReplay());
        QCOMPARE(synchronize(c, c, phone, "Nikon Z 6").status, 200);
        const Answer found = c.put("geocodeImage", camera(phone.userId, start + 2000 + cameraAhead, "Nikon Z 6"));
        QCOMPARE(found.status, 200);
        QVERIFY2(std::abs(found.body.value("latitude", 0.0) - 48.10002) < 2e-5, found.body.dump().c_str());
        QCOMPARE(c.put("getSyncList", { { "userID", phone.userId } }).body["cameras"].size(), size_t(2));
        QVERIFY(standby->resumeReplay());
    }
};

QTEST_GUILESS_MAIN(TestPostgres)
#include "tst_postgres.moc"
