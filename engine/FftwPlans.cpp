// The plans behind the framework's FFTW path.
//
// The framework plans FFTW's real transforms in place and then runs them on other arrays than it planned with.
// Debian's FFTW answers such a call with a buffered plan that allocates and frees a work buffer on every
// execution, which the room convolution does on the audio thread for every block. The link redirects the
// framework's FFTW calls here (-Wl,--wrap, see CMakeLists.txt): each plan is made out of place on aligned arrays
// of its own, and a call runs the plan from the caller's array (or from a copy of it, when that array is aligned
// otherwise) into the plan's output array and copies the result back. Copies are linear in the size, the transform
// is not, and nothing is allocated after planning.
//
// Every plan the framework creates is one of these, so destroying and executing never sees a plain FFTW plan.
// Planning and destroying run under the framework's own FFTW lock; one plan is never executed by two threads at
// once (each convolution engine owns its FFT objects).
//
// The framework does not call FFTW through FFTW's declarations: it casts each entry point to a pointer of a
// function type of its own (unsigned sizes and flags, its own complex type and an opaque plan type nested in its
// FFT class, which only its own source can name) and calls through that. No function defined outside the
// framework's source can have those types, so these entry points are exempt from the sanitizer's check of
// indirect calls (a call through a pointer of another function type); the two sets of types agree in size and in
// how they are passed, as they must for the framework's calls of FFTW itself. Their own calls are type-correct.

#include <fftw3.h>

#include <cstring>
#include <new>

extern "C" {
fftwf_plan __real_fftwf_plan_dft_1d(int n, fftwf_complex* in, fftwf_complex* out, int sign, unsigned flags);
fftwf_plan __real_fftwf_plan_dft_r2c_1d(int n, float* in, fftwf_complex* out, unsigned flags);
fftwf_plan __real_fftwf_plan_dft_c2r_1d(int n, fftwf_complex* in, float* out, unsigned flags);
void __real_fftwf_destroy_plan(fftwf_plan plan);
void __real_fftwf_execute_dft_r2c(fftwf_plan plan, float* in, fftwf_complex* out);
void __real_fftwf_execute_dft_c2r(fftwf_plan plan, fftwf_complex* in, float* out);

fftwf_plan __wrap_fftwf_plan_dft_1d(int n, fftwf_complex* in, fftwf_complex* out, int sign, unsigned flags);
fftwf_plan __wrap_fftwf_plan_dft_r2c_1d(int n, float* in, fftwf_complex* out, unsigned flags);
fftwf_plan __wrap_fftwf_plan_dft_c2r_1d(int n, fftwf_complex* in, float* out, unsigned flags);
void __wrap_fftwf_destroy_plan(fftwf_plan plan);
void __wrap_fftwf_execute_dft(fftwf_plan plan, fftwf_complex* in, fftwf_complex* out);
void __wrap_fftwf_execute_dft_r2c(fftwf_plan plan, float* in, fftwf_complex* out);
void __wrap_fftwf_execute_dft_c2r(fftwf_plan plan, fftwf_complex* in, float* out);
}

namespace
{
// Out-of-place plans need no alignment promise from the caller: the arrays are our own.
constexpr unsigned plannerFlags(unsigned requested) noexcept
{
    return requested & ~static_cast<unsigned>(FFTW_UNALIGNED);
}

struct OwnPlan
{
    fftwf_plan plan = nullptr;
    void* in = nullptr;  // aligned input array of the plan
    void* out = nullptr; // aligned output array of the plan
    size_t inBytes = 0, outBytes = 0;

    ~OwnPlan()
    {
        if (plan != nullptr)
            __real_fftwf_destroy_plan(plan);
        fftwf_free(in);
        fftwf_free(out);
    }

    bool allocate(size_t inSize, size_t outSize)
    {
        inBytes = inSize;
        outBytes = outSize;
        in = fftwf_malloc(inBytes);
        out = fftwf_malloc(outBytes);
        if (in == nullptr || out == nullptr)
            return false;
        std::memset(in, 0, inBytes);
        std::memset(out, 0, outBytes);
        return true;
    }

    void run(const void* source, void* destination) const noexcept
    {
        std::memcpy(in, source, inBytes);
        fftwf_execute(plan);
        std::memcpy(destination, out, outBytes);
    }

    // The framework runs the real transforms in place. When its array is aligned as the plan's input array, the
    // plan reads it there (the same plan on another array of the same alignment computes the same bits) and only
    // the result is copied back; the transform may overwrite the caller's array beyond the result, which the
    // caller gives up anyway. Other arrays take the copying path.
    template <typename Execute>
    void runInPlace(void* data, Execute&& execute) const noexcept
    {
        if (fftwf_alignment_of(static_cast<float*>(data)) != fftwf_alignment_of(static_cast<float*>(in)))
        {
            run(data, data);
            return;
        }
        execute(data, out);
        std::memcpy(data, out, outBytes);
    }
};

template <typename MakePlan>
fftwf_plan makeOwnPlan(size_t inBytes, size_t outBytes, MakePlan makePlan)
{
    auto* own = new (std::nothrow) OwnPlan();
    if (own == nullptr)
        return nullptr;

    if (own->allocate(inBytes, outBytes))
        own->plan = makePlan(own->in, own->out);

    if (own->plan == nullptr)
    {
        delete own;
        return nullptr;
    }
    return reinterpret_cast<fftwf_plan>(own);
}

const OwnPlan& own(fftwf_plan plan) noexcept
{
    return *reinterpret_cast<const OwnPlan*>(plan);
}

size_t complexBytes(int count) noexcept
{
    return sizeof(fftwf_complex) * static_cast<size_t>(count);
}

size_t realBytes(int count) noexcept
{
    return sizeof(float) * static_cast<size_t>(count);
}

// A real transform: out of place through the plan's own arrays, in place (as the framework runs them) straight from
// the caller's array where its alignment allows, with FFTW's own execute function for the plan's types.
template <typename In, typename Out>
void executeReal(fftwf_plan plan, In* in, Out* out, void (*realExecute)(fftwf_plan, In*, Out*)) noexcept
{
    const auto& p = own(plan);
    if (static_cast<void*>(in) != static_cast<void*>(out))
    {
        p.run(in, out);
        return;
    }
    p.runInPlace(in, [&](void* source, void* result) {
        realExecute(p.plan, static_cast<In*>(source), static_cast<Out*>(result));
    });
}
} // namespace

// Marks an entry point that the framework calls through a pointer of its own function type (see above).
#if defined(__clang__)
 #define TILVANE_CALLED_THROUGH_FRAMEWORK_TYPE __attribute__((no_sanitize("function")))
#else
 #define TILVANE_CALLED_THROUGH_FRAMEWORK_TYPE
#endif

extern "C" {
TILVANE_CALLED_THROUGH_FRAMEWORK_TYPE
fftwf_plan __wrap_fftwf_plan_dft_1d(int n, fftwf_complex*, fftwf_complex*, int sign, unsigned flags)
{
    return makeOwnPlan(complexBytes(n), complexBytes(n), [=](void* in, void* out) {
        return __real_fftwf_plan_dft_1d(n, static_cast<fftwf_complex*>(in), static_cast<fftwf_complex*>(out), sign,
                                        plannerFlags(flags));
    });
}

TILVANE_CALLED_THROUGH_FRAMEWORK_TYPE
fftwf_plan __wrap_fftwf_plan_dft_r2c_1d(int n, float*, fftwf_complex*, unsigned flags)
{
    return makeOwnPlan(realBytes(n), complexBytes(n / 2 + 1), [=](void* in, void* out) {
        return __real_fftwf_plan_dft_r2c_1d(n, static_cast<float*>(in), static_cast<fftwf_complex*>(out),
                                            plannerFlags(flags));
    });
}

TILVANE_CALLED_THROUGH_FRAMEWORK_TYPE
fftwf_plan __wrap_fftwf_plan_dft_c2r_1d(int n, fftwf_complex*, float*, unsigned flags)
{
    return makeOwnPlan(complexBytes(n / 2 + 1), realBytes(n), [=](void* in, void* out) {
        return __real_fftwf_plan_dft_c2r_1d(n, static_cast<fftwf_complex*>(in), static_cast<float*>(out),
                                            plannerFlags(flags));
    });
}

TILVANE_CALLED_THROUGH_FRAMEWORK_TYPE
void __wrap_fftwf_destroy_plan(fftwf_plan plan)
{
    delete reinterpret_cast<OwnPlan*>(plan);
}

TILVANE_CALLED_THROUGH_FRAMEWORK_TYPE
void __wrap_fftwf_execute_dft(fftwf_plan plan, fftwf_complex* in, fftwf_complex* out)
{
    own(plan).run(in, out);
}

TILVANE_CALLED_THROUGH_FRAMEWORK_TYPE
void __wrap_fftwf_execute_dft_r2c(fftwf_plan plan, float* in, fftwf_complex* out)
{
    executeReal(plan, in, out, __real_fftwf_execute_dft_r2c);
}

TILVANE_CALLED_THROUGH_FRAMEWORK_TYPE
void __wrap_fftwf_execute_dft_c2r(fftwf_plan plan, fftwf_complex* in, float* out)
{
    executeReal(plan, in, out, __real_fftwf_execute_dft_c2r);
}
}
