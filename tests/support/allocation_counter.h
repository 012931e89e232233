#pragma once
// Counts the heap allocations (global operator new) a block of code makes, on
// any thread. Linking this library replaces the process's operator new, so a
// test program that uses it should hold only tests that count.
namespace quietlume::testing {

class AllocationCounter {
public:
    AllocationCounter();  // starts counting from zero
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // Allocations since construction; counting stops for good at the first call.
    long stop();

private:
    bool stopped_ = false;
    long count_ = 0;
};

}  // namespace quietlume::testing
