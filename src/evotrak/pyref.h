// Owning reference to a Python object.
//
// A Ref owns exactly one reference, or none. Whether a pointer is a new
// reference (steal) or a borrowed one (borrow) is said where the Ref is made;
// Refs move and never copy, so an extra reference cannot appear by accident,
// and the destructor releases on every exit.
#ifndef EVOKIT_PYREF_H
#define EVOKIT_PYREF_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            PyObject* old = object_;
            object_ = other.object_;
            other.object_ = nullptr;
            Py_XDECREF(old);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(object_); }

    // Takes over a new reference (which may be null after a failed call).
    static Ref steal(PyObject* object) noexcept { return Ref(object); }
    // Adds a reference of its own to a borrowed pointer.
    static Ref borrow(PyObject* object) noexcept {
        Py_XINCREF(object);
        return Ref(object);
    }

    PyObject* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    // Hands the reference to the caller.
    PyObject* release() noexcept {
        PyObject* object = object_;
        object_ = nullptr;
        return object;
    }

private:
    explicit Ref(PyObject* object) noexcept : object_(object) {}
    PyObject* object_ = nullptr;
};

inline Ref steal(PyObject* object) noexcept { return Ref::steal(object); }
inline Ref borrow(PyObject* object) noexcept { return Ref::borrow(object); }

#endif  // EVOKIT_PYREF_H
