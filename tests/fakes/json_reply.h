#pragma once

#include "fakes/scripted_http_server.h"
#include "core/json.h"

// A JSON body as the fakes answer it.
inline FakeReply jsonReply(const Json &body, int status = 200)
{
    return FakeReply::json(JsonUtil::dump(body), status);
}
