/*
 * Launches a Node command-line program as a child process and holds it until the test is done.
 * start() spawns it and then tries TCP connects to the loopback port until one succeeds, and the
 * two named starters build arguments or environment and hand over to it. The port must be chosen
 * before the launch, for which freePort() can be used. stop() also runs from the destructor, so
 * the child does not outlive the object.
 */
#include "common/node_peer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

NodePeer::~NodePeer() { stop(); }

QString NodePeer::peersDir() { return QStringLiteral(DOVRELAI_PEERS_DIR); }

QString NodePeer::bin(const QString &name)
{
    return peersDir() + QStringLiteral("/node_modules/.bin/") + name;
}

quint16 NodePeer::freePort()
{
    // Below the kernel's ephemeral range: loopback test servers bound to port
    // 0 in parallel tests can never take the port before the peer binds it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // bounded(10000) leaves out its upper end, so ports run from 20000 to 29999.
        const auto port = quint16(20000 + QRandomGenerator::global()->bounded(10000));
        // The probe closes at the end of the round, which frees the port again for the peer.
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    // Zero tells the caller that a hundred tries found no port.
    return 0;
}

bool NodePeer::start(const QString &program, const QStringList &arguments, quint16 port,
    const QProcessEnvironment &extraEnv, int readyTimeoutMs)
{
    m_port = port;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Inserted after the system's variables, so a key present in both takes the caller's value.
    for (const QString &key : extraEnv.keys())
        env.insert(key, extraEnv.value(key));
    // Peers never need to reach beyond loopback.
    env.insert(QStringLiteral("NO_PROXY"), QStringLiteral("*"));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setWorkingDirectory(peersDir());
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(5000))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < readyTimeoutMs) {
        // A peer that has exited can't open the port any more, so this fails at once instead of
        // using up the timeout.
        if (m_process.state() == QProcess::NotRunning)
            return false;
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(200)) {
            probe.disconnectFromHost();
            return true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    return false;
}

bool NodePeer::startLlmock(const QString &fixturesDir, quint16 port, int readyTimeoutMs)
{
    const QStringList arguments = { QStringLiteral("-p"), QString::number(port), QStringLiteral("-h"),
        QStringLiteral("127.0.0.1"), QStringLiteral("-f"), fixturesDir };
    return start(bin(QStringLiteral("llmock")), arguments, port, {}, readyTimeoutMs);
}

bool NodePeer::startEverything(quint16 port, int readyTimeoutMs)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PORT"), QString::number(port));
    return start(bin(QStringLiteral("mcp-server-everything")), { QStringLiteral("streamableHttp") }, port,
        env, readyTimeoutMs);
}

void NodePeer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // The peer gets three seconds to end by itself before it is killed.
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

bool NodePeer::isRunning() const { return m_process.state() == QProcess::Running; }

QString NodePeer::output() const
{
    // Reading empties the buffer, so a second call returns just what arrived in between; the cast
    // is needed because readAll() is not const.
    return QString::fromLocal8Bit(const_cast<QProcess &>(m_process).readAll());
}
