/*
 * Hands the parent to QObject, so a parented provider is deleted with it.
 */
#include "ai_chat_core/interfaces/mcp_provider.h"

MCPProvider::MCPProvider(QObject *parent)
    : QObject(parent)
{
}

MCPProvider::~MCPProvider() = default;
