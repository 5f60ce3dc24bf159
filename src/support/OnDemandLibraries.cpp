// The binding half of the on-demand entry points (cmake/OnDemandLibraries.cmake):
// a program built with them does not load the system's TLS, pattern and
// compression libraries at start, because most of its commands need none of
// them. The first call of one of their functions comes here through the
// generated entry point; the library is loaded, the function looked up and
// its address kept in the entry's slot, so every later call goes straight
// into the library.
//
// A library that cannot be loaded, or a function it lacks, ends the program
// with the loader's reason, as the dynamic loader would have done at start.

#include "support/OnDemandLibraries.h"

#include <cerrno>
#include <dlfcn.h>
#include <mutex>
#include <string_view>
#include <unistd.h>

extern "C" {
// The tables the generated assembly holds (all hidden in the program).
extern void* kestrova_on_demand_slots[];
extern const char* const kestrova_on_demand_names[];
extern const char* const kestrova_on_demand_libraries[];
extern const unsigned char kestrova_on_demand_library_of[];
extern const unsigned kestrova_on_demand_count;
extern const unsigned kestrova_on_demand_library_count;

void* kestrova_on_demand_bind(unsigned index);
}

namespace {

constexpr unsigned kMaxLibraries = 16;

std::mutex bindMutex;
void* handles[kMaxLibraries] = {};

void Write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

[[noreturn]] void Fail(const char* library, const char* symbol) {
    const char* reason = ::dlerror();
    Write(program_invocation_short_name);
    Write(": cannot load ");
    Write(symbol ? symbol : library);
    if (symbol) {
        Write(" from ");
        Write(library);
    }
    if (reason) {
        Write(": ");
        Write(reason);
    }
    Write("\n");
    // What the dynamic loader answers for a program whose library is missing.
    ::_exit(127);
}

} // namespace

extern "C" void* kestrova_on_demand_bind(unsigned index) {
    std::lock_guard lock(bindMutex);
    if (index >= kestrova_on_demand_count)
        Fail("(an unknown library)", nullptr);
    const unsigned library = kestrova_on_demand_library_of[index];
    if (library >= kestrova_on_demand_library_count || library >= kMaxLibraries)
        Fail("(an unknown library)", nullptr);
    const char* soname = kestrova_on_demand_libraries[library];
    if (!handles[library]) {
        handles[library] = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (!handles[library])
            Fail(soname, nullptr);
    }
    // Two threads may bind the same entry one after the other: both look up
    // the same address, and a slot only ever changes from its resolver to it.
    ::dlerror();
    void* address = ::dlsym(handles[library], kestrova_on_demand_names[index]);
    if (!address)
        Fail(soname, kestrova_on_demand_names[index]);
    __atomic_store_n(&kestrova_on_demand_slots[index], address, __ATOMIC_RELEASE);
    return address;
}

namespace kestrova {

void BindOnDemandLibraries() {
    for (unsigned index = 0; index < kestrova_on_demand_count; ++index)
        kestrova_on_demand_bind(index);
}

} // namespace kestrova
