#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A real peer from the npm registry (installed by scripts/setup.sh into the
// cache), run as a child process on a loopback port for one test.
class NodePeer
{
public:
    NodePeer() = default;
    ~NodePeer();
    NodePeer(const NodePeer &) = delete;
    NodePeer &operator=(const NodePeer &) = delete;

    // The folder holding node_modules of the pinned peers.
    static QString peersDir();
    // A binary from node_modules/.bin of the peers.
    static QString bin(const QString &name);
    static quint16 freePort();

    // Starts program with arguments and extra environment, then waits until
    // 127.0.0.1:port accepts connections. False (with output()) on failure.
    bool start(const QString &program, const QStringList &arguments, quint16 port,
        const QProcessEnvironment &extraEnv = {}, int readyTimeoutMs = 20000);
    // The aimock stand-in (llmock) serving the fixture files of fixturesDir
    // on 127.0.0.1:port.
    bool startLlmock(const QString &fixturesDir, quint16 port, int readyTimeoutMs = 20000);
    // The reference MCP server over streamable HTTP on port.
    bool startEverything(quint16 port, int readyTimeoutMs = 20000);
    void stop();
    bool isRunning() const;
    quint16 port() const { return m_port; }
    QString output() const;

private:
    QProcess m_process;
    quint16 m_port = 0;
};
