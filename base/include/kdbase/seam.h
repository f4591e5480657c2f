#pragma once
// A test seam: the process-wide implementation of an interface that reaches
// outside the process, which a test replaces with its own. Each seam is one
// object of this type in the .cpp file that owns the service; its public
// header offers set_<name> (and, where callers need it, the current one).
#include <atomic>

namespace kdbase {

// Real is the implementation used while no replacement is installed, made
// on first use. Interface alone: the owner handles "none installed" itself.
template <typename Interface, typename Real = Interface>
class seam {
public:
    constexpr seam() = default;  // constant-initialised: usable from any static initialiser
    seam(const seam&) = delete;
    seam& operator=(const seam&) = delete;

    // The replacement a test installed; null when none is.
    Interface* installed() const { return installed_.load(std::memory_order_acquire); }
    // The replacement if one is installed, else the real implementation.
    Interface& current() const {
        Interface* replacement = installed();
        return replacement ? *replacement : real();
    }
    // Installs replacement (null: the real one again) and returns the one it
    // replaced. The replacement must outlive its installation.
    Interface* install(Interface* replacement) {
        return installed_.exchange(replacement, std::memory_order_acq_rel);
    }

private:
    static Real& real() {
        static Real implementation;
        return implementation;
    }

    std::atomic<Interface*> installed_{nullptr};
};

// Installs a replacement through a seam's set_<name> for the lifetime of
// this object, and puts back the one it replaced.
template <typename Interface, Interface* (*Install)(Interface*)>
class scoped_seam {
public:
    explicit scoped_seam(Interface& replacement) : previous_(Install(&replacement)) {}
    ~scoped_seam() { Install(previous_); }
    scoped_seam(const scoped_seam&) = delete;
    scoped_seam& operator=(const scoped_seam&) = delete;

private:
    Interface* previous_;
};

}  // namespace kdbase
