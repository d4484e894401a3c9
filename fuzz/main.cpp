// The libFuzzer entry of one target: the build compiles this file once per target with QM_FUZZ_TARGET_NAME set.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#define QM_FUZZ_CAT2(a, b) a##b
#define QM_FUZZ_CAT(a, b) QM_FUZZ_CAT2(a, b)
#define QM_FUZZ_FN QM_FUZZ_CAT(qm_fuzz_, QM_FUZZ_TARGET_NAME)

int QM_FUZZ_FN(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A C++ exception that leaves the core is the module's internal fault: report it as a crash.
    try {
        return QM_FUZZ_FN(data, size);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "\n==qm-fuzz== std::bad_alloc escaped the core\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "\n==qm-fuzz== C++ exception escaped the core: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "\n==qm-fuzz== unknown C++ exception escaped the core\n");
    }
    std::abort();
}
