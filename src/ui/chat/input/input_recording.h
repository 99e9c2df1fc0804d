#pragma once

#include <QObject>
#include <QPointer>
#include <QTemporaryDir>

#include <memory>

#include <QCoro/QCoroTask>

class AudioRecorder;
class PendingAttachments;
class SnackBar;
class QWidget;

// The input bar's audio recording: it owns the recorder, whether it records,
// and the notice with its "STOP" while it does; a finished recording becomes
// an audio attachment among the pending ones. The notices show over the
// anchor's window. Notifies when the recording starts or stops.
class InputRecording : public QObject
{
    Q_OBJECT
public:
    InputRecording(PendingAttachments &attachments, QWidget &anchor);
    ~InputRecording() override;

    bool isRecording() const { return m_isRecording; }

    // Stops a running recording, else starts one; a failure is told, not thrown.
    QCoro::Task<> _recordAudio();
    QCoro::Task<> _startRecording();
    QCoro::Task<> _stopRecording();

Q_SIGNALS:
    void changed();

private:
    void setRecording(bool recording);

    PendingAttachments &m_attachments;
    QWidget &m_anchor;
    std::unique_ptr<AudioRecorder> m_recorder;
    bool m_isRecording = false;
    QPointer<SnackBar> m_snack;
    // The recording's private folder, removed once its bytes are read.
    std::unique_ptr<QTemporaryDir> m_folder;
};
