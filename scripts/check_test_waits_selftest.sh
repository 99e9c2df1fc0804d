#!/usr/bin/env bash
# The wait check must name a fixed wait, in either spelling, that gives no
# reason, a limit on the wait for a task, on one line or over several, and a
# task's continuation that takes locals by reference.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/planted_faults.sh"
faults=(
  'core/tst_json.cpp|void negativeCheck()\n{\n    QTest::qWait(50);\n}'
  'core/tst_json.cpp|void negativeCheck()\n{\n    spinEventLoop(20);\n}'
  'core/tst_json.cpp|void negativeCheck()\n{\n    QTest::qWait(Limits::SettleMs + 100);\n}'
  'core/tst_http_client.cpp|void bounded()\n{\n    QVERIFY(runTask(Http::send(HttpRequest {}), 100000));\n}'
  'core/tst_http_client.cpp|void bounded()\n{\n    const auto r = runTask(\n        Http::stream(HttpRequest {}, [](const QByteArray &) {}),\n        20000 * kBuildSlowdown);\n}'
  'core/tst_http_client.cpp|void bounded()\n{\n    QVERIFY(settle(Http::send(HttpRequest {}), kLimitMs).ok());\n}'
  'core/tst_http_client.cpp|void held()\n{\n    bool done = false;\n    Http::send(HttpRequest {}).then([&done](HttpResponse) { done = true; });\n}'
  'core/tst_http_client.cpp|void held()\n{\n    int got = 0;\n    Http::send(HttpRequest {})\n        .then(\n            [this, &got](HttpResponse) { ++got; });\n}'
)
planted_faults_are_named check_test_waits.sh tests "a planted fault" "${faults[@]}"
echo "wait check self-test: every fault caught"
