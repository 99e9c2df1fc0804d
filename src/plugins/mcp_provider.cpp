/*
 * Gives concrete tool-server clients their common QObject construction and destruction.
 */
#include "plugins/mcp_provider.h"

MCPProvider::MCPProvider(QObject *parent)
    : QObject(parent)
{
}

MCPProvider::~MCPProvider() = default;
