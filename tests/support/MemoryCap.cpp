/*
 * Limits what a step may allocate, then turns its result, exception or overrun into a line on
 * standard error and an exit code. The cap is either a running count kept by allocator hooks,
 * which end the process from inside the allocation, or an address-space limit, whose failed
 * allocations surface as std::bad_alloc. The cap is not lifted, since the process ends with the
 * step.
 */
#include "support/MemoryCap.h"

#include "core/Errors.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void *, size_t),
                                              void (*freeHook)(const volatile void *));
size_t __sanitizer_get_allocated_size(const volatile void *pointer);
}
#endif

namespace norvash::test {

namespace {

[[noreturn]] void capExceeded()
{
    // Written with write() from a static array, as the allocation hook calls this and must not
    // allocate again.
    static const char line[] = "memory cap exceeded\n";
    (void)!::write(STDERR_FILENO, line, sizeof line - 1);
    std::_Exit(86);
}

#if defined(__SANITIZE_ADDRESS__)
std::atomic<qint64> s_taken{0};
qint64 s_growth = 0;

void onMalloc(const volatile void *, size_t size)
{
    // fetch_add gives the total before this block, so the size is added once more: 90 taken plus
    // 20 exceeds a growth of 100.
    if (s_taken.fetch_add(qint64(size), std::memory_order_relaxed) + qint64(size) > s_growth)
        capExceeded();
}

void onFree(const volatile void *pointer)
{
    s_taken.fetch_sub(qint64(__sanitizer_get_allocated_size(pointer)), std::memory_order_relaxed);
}

void cap(qint64 growth)
{
    // Set before the hooks go in, because the first hooked allocation already compares against it.
    s_growth = growth;
    if (!__sanitizer_install_malloc_and_free_hooks(onMalloc, onFree))
        std::abort();
}
#else
// The address space the process holds now, from /proc.
qint64 addressSpace()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        std::abort();
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The value is in kB: "VmSize: 2048 kB" gives 2097152 bytes.
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
    }
    std::abort();
}

void cap(qint64 growth)
{
    const rlimit limit{rlim_t(addressSpace() + growth), rlim_t(addressSpace() + growth)};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        std::abort();
}
#endif

} // namespace

void reportUnderMemoryCap(qint64 growth, const std::function<QString()> &step)
{
    cap(growth);
    QString outcome;
    try {
        outcome = step();
    } catch (const Exception &error) {
        outcome = error.message();
    } catch (const std::bad_alloc &) {
        // Must precede the std::exception handler, which would otherwise report this as an
        // ordinary outcome.
        capExceeded();
    } catch (const std::exception &error) {
        outcome = QString::fromUtf8(error.what());
    }
    const QByteArray line = "outcome: " + outcome.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    std::_Exit(0);
}

void useFreshDeathTestChildren()
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
}

} // namespace norvash::test
