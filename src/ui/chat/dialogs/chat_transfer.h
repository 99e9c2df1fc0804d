#pragma once

#include <QPointer>

#include <QCoro/QCoroTask>

class ChatService;
class QWidget;

// Saving the conversation to a JSON file and loading one back, with the
// outcome shown as snack bars over anchor's window while it exists.
namespace ChatTransfer {

QCoro::Task<> exportChat(QPointer<QWidget> anchor, ChatService *chat);
// Replaces the conversation only when the whole file could be read.
QCoro::Task<> importChat(QPointer<QWidget> anchor, ChatService *chat);

} // namespace ChatTransfer
