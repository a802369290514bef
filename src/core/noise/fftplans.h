#pragma once

#include <fftw3.h>

// FFTW plans for real-to-complex transforms, one per length for the whole process, made on first
// use. Planning is not thread-safe in FFTW and so happens under a lock; executing a plan on arrays
// of one's own (fftw_execute_dft_r2c, arrays from fftw_malloc) is, from any number of threads.
namespace fftplans {

fftw_plan realForward(int length);
// The same in single precision: half the memory traffic and about half the time. Its rounding
// (about 1e-7 of a segment's largest component) lies far below what a taper lets leak.
fftwf_plan realForwardSingle(int length);

} // namespace fftplans

// An array from fftw_malloc, aligned as the plans expect.
template <class T>
class FftwArray {
public:
    explicit FftwArray(size_t count = 0) { resize(count); }
    ~FftwArray() { fftw_free(data_); }
    FftwArray(const FftwArray&) = delete;
    FftwArray& operator=(const FftwArray&) = delete;
    void resize(size_t count) {
        if (count == size_)
            return;
        fftw_free(data_);
        data_ = count ? static_cast<T*>(fftw_malloc(sizeof(T) * count)) : nullptr;
        size_ = count;
    }
    T* data() const { return data_; }
    size_t size() const { return size_; }
    T& operator[](size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    size_t size_ = 0;
};
