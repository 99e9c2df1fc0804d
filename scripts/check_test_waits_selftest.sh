#!/usr/bin/env bash
# The wait check must name a fixed wait, in either spelling, that gives no
# reason, and a limit on the wait for a task, on one line or over several.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/planted_faults.sh"
faults=(
  'core/tst_json.cpp|void negativeCheck()\n{\n    QTest::qWait(50);\n}'
  'core/tst_json.cpp|void negativeCheck()\n{\n    spinEventLoop(20);\n}'
  'core/tst_json.cpp|void negativeCheck()\n{\n    QTest::qWait(Limits::SettleMs + 100);\n}'
  'core/tst_http_client.cpp|void bounded()\n{\n    QVERIFY(runTask(Http::send(HttpRequest {}), 100000));\n}'
  'core/tst_http_client.cpp|void bounded()\n{\n    const auto r = runTask(\n        Http::stream(HttpRequest {}, [](const QByteArray &) {}),\n        20000 * kBuildSlowdown);\n}'
  'core/tst_http_client.cpp|void bounded()\n{\n    QVERIFY(settle(Http::send(HttpRequest {}), kLimitMs).ok());\n}'
)
planted_faults_are_named check_test_waits.sh tests "a fixed wait" "${faults[@]}"
echo "wait check self-test: every fault caught"
