#pragma once

#include <cstddef>
#include <string>
#include <vector>

// An allocation hook for the whole host process. The program replaces malloc, calloc, realloc, free and the
// aligned variants (operator new and delete reach them too), and so do the hosted plug-ins' libraries, which bind
// to this program's symbols. While a thread is inside an AllocationAudit, every allocation or free it makes is
// counted and the call stacks of the first few places are kept.
namespace allocation_hook
{
struct Report
{
    long allocations = 0;
    long frees = 0;
    struct Place
    {
        std::size_t size = 0; // 0 for a free
        std::string stack;    // the call stack, one frame a line
    };
    std::vector<Place> places; // the first few distinct places that allocated or freed
};

// Counts what the current thread allocates and frees between construction and take().
class AllocationAudit
{
public:
    AllocationAudit();
    ~AllocationAudit();

    Report take();

    AllocationAudit(const AllocationAudit&) = delete;
    AllocationAudit& operator=(const AllocationAudit&) = delete;

private:
    bool active = true;
};

// False in sanitizer builds, whose run-times own the allocator: the hook is not built in and audits count nothing.
bool isAvailable();

// True when this program's malloc really is the one the process uses (false would mean the hook is not installed
// and every audit would wrongly pass).
bool isInstalled();
} // namespace allocation_hook
