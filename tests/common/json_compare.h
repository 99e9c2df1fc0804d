#pragma once

#include "core/json.h"

#include <QString>
#include <QTest>

// Compares two JSON values by their compact text, so a failure shows both and
// key order counts.
#define QCOMPARE_JSON(actual, expected)                                                                      \
    QCOMPARE(JsonUtil::dumpString(Json(actual)), JsonUtil::dumpString(Json(expected)))
