// The clean-up of direct sockets left by killed hosts: only a dead process's socket that nobody
// listens on goes.
#include "stalesockets.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The pid of a process that has just ended.
pid_t deadPid()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// Binds a socket at path; listening keeps it open and listening, otherwise it is closed at once,
// as a killed host leaves it. Returns the open descriptor or -1.
int makeSocket(const QByteArray &path, bool listening)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0)
        return -1;
    if (listening && listen(fd, 4) == 0)
        return fd;
    close(fd);
    return -1;
}

// A process that lives until it is ended.
struct LiveProcess
{
    pid_t pid = fork();
    LiveProcess()
    {
        if (pid == 0) {
            pause();
            _exit(0);
        }
    }
    ~LiveProcess()
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

} // namespace

class TestStaleSockets : public QObject
{
    Q_OBJECT

  private slots:
    void removal_data();
    void removal();
};

void TestStaleSockets::removal_data()
{
    QTest::addColumn<QString>("process"); // "dead", "live" or "own": whose pid the name carries
    QTest::addColumn<QString>("kind");    // "socket", "listening" or "file"
    QTest::addColumn<QString>("pattern"); // the file's name, %1 standing for the pid
    QTest::addColumn<bool>("removed");

    QTest::newRow("killed-host") << "dead"
                                 << "socket"
                                 << "automation-%1.sock" << true;
    // Someone still takes connections there, whatever the name says.
    QTest::newRow("dead-pid-still-listening") << "dead"
                                              << "listening"
                                              << "automation-%1.sock" << false;
    // A host between bind and listen, or a pid taken by another process: not by name alone.
    QTest::newRow("live-pid-not-listening") << "live"
                                            << "socket"
                                            << "automation-%1.sock" << false;
    QTest::newRow("live-host") << "live"
                               << "listening"
                               << "automation-%1.sock" << false;
    QTest::newRow("own-socket") << "own"
                                << "socket"
                                << "automation-%1.sock" << false;
    QTest::newRow("other-name") << "dead"
                                << "socket"
                                << "control-%1.sock" << false;
    QTest::newRow("not-a-socket") << "dead"
                                  << "file"
                                  << "automation-%1.sock" << false;
}

void TestStaleSockets::removal()
{
    QFETCH(QString, process);
    QFETCH(QString, kind);
    QFETCH(QString, pattern);
    QFETCH(bool, removed);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LiveProcess other, beside;
    const pid_t pid = process == "dead" ? deadPid() : process == "live" ? other.pid : getpid();
    const QString name = pattern.arg(pid);
    const QByteArray path = QFile::encodeName(dir.filePath(name));
    int fd = -1;
    if (kind == "file") {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        fd = makeSocket(path, kind == "listening");
        QVERIFY(QFile::exists(dir.filePath(name)));
        QCOMPARE(fd >= 0, kind == "listening");
    }
    // A live host's socket beside it is never touched.
    const QByteArray live =
        QFile::encodeName(dir.filePath(QStringLiteral("automation-%1.sock").arg(getppid())));
    const int liveFd = makeSocket(live, true);
    QVERIFY(liveFd >= 0);

    const QStringList gone = sim::removeStaleSockets(QFile::encodeName(dir.path()));
    if (fd >= 0)
        close(fd);
    close(liveFd);
    QCOMPARE(gone, removed ? QStringList{name} : QStringList{});
    QCOMPARE(QFile::exists(dir.filePath(name)), !removed);
    QVERIFY(QFile::exists(QFile::decodeName(live)));
}

QTEST_APPLESS_MAIN(TestStaleSockets)
#include "tst_stalesockets.moc"
