#pragma once

#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "fakes/task_server_fake.h"
#include "workflows/orvix_service.h"

#include <memory>

// In-memory preferences, the secrets the fake accepts, a task server fake on
// a manual clock and a service that talks to it on the same clock.
inline void startManualTaskServer(
    std::unique_ptr<TaskServerFake> &server, std::unique_ptr<OrvixService> &service)
{
    Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
    PalvaneAIConfig::clearOverrides();
    TaskServerFake::useTestSecrets();
    server = std::make_unique<TaskServerFake>();
    server->useManualClock();
    service = std::make_unique<OrvixService>(server->serverUrl());
    service->setClock(server->clock());
}
