#include "core/platform/memory_reuse.h"

#include <QTest>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <sys/resource.h>
#endif

class TestMemoryReuse : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void freedBlockIsReusedWithoutNewPages();
};

namespace {

#if defined(__GLIBC__)
long minorFaults()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}
#endif

// Fills a fresh block of `size` bytes, as a growing answer does, and frees it;
// the number of pages the system had to supply meanwhile.
long faultsToFill(std::size_t size)
{
#if defined(__GLIBC__)
    const long before = minorFaults();
    auto *block = static_cast<char *>(std::malloc(size));
    std::memset(block, 'x', size);
    // Keeps the compiler from leaving out the block.
    asm volatile("" : : "r"(block) : "memory");
    std::free(block);
    return minorFaults() - before;
#else
    Q_UNUSED(size);
    return 0;
#endif
}

} // namespace

void TestMemoryReuse::freedBlockIsReusedWithoutNewPages()
{
#if !defined(__GLIBC__)
    QSKIP("the allocator is tuned with glibc only");
#else
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer's allocator holds freed blocks back before reusing them");
#endif
    Platform::keepFreedMemoryForReuse();
    const std::size_t size = 2 * 1024 * 1024; // a streamed answer of a million characters
    const long first = faultsToFill(size);
    QVERIFY2(first > 0, "the first block must come from fresh pages (or the check sees nothing)");
    // The second answer of that size is built in the pages the first left.
    for (int turn = 0; turn < 3; ++turn) {
        const long again = faultsToFill(size);
        QVERIFY2(again < first / 8,
            qPrintable(
                QStringLiteral("turn %1: %2 new pages, the first took %3").arg(turn).arg(again).arg(first)));
    }
#endif
}

QTEST_GUILESS_MAIN(TestMemoryReuse)
#include "tst_memory_reuse.moc"
