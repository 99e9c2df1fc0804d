#pragma once

#include "utils/json.h"

#include <QString>
#include <QTest>

// Compares two JSON values by their compact text, so a failure shows both and
// key order counts.
#define QCOMPARE_JSON(actual, expected)                                                                      \
    QCOMPARE(QString::fromStdString(Json(actual).dump()), QString::fromStdString(Json(expected).dump()))
