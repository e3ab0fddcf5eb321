// Starting one of the library's threads, and what its failure is called.
#pragma once

#include "core/Failure.h"

#include <cerrno>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace kivocom {

// Runs body on a new thread held in t; a thread the system does not start
// is a failure about device, never an exception.
template <typename Body> Failure startThread(std::thread &t, const std::string &device, Body &&body)
{
    try {
        t = std::thread(std::forward<Body>(body));
    } catch (const std::system_error &e) {
        return failure(Failure::NoThread, device, e.code().value());
    } catch (const std::bad_alloc &) {
        return failure(Failure::NoMemory, device, ENOMEM);
    }
    return {};
}

} // namespace kivocom
