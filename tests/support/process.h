// Test-process set-up and small helpers shared by the tests.
#pragma once

#include <cstddef>
#include <string>

namespace orvtest {

// Called once by the test main before any test runs.
void SetUpProcess(int argc, char** argv);

// Parts of the set-up, one per platform concern (each in its own file).
void SetUpClock();
void SetUpSystem(const std::string& root);

// A fresh empty folder under the test process's temporary root.
std::string MakeTempDir(const std::string& hint = "t");

// The project's source folder (tests find their scripts and data beside their sources).
std::string SourceDir();

// Folder of the shared real-world sample files (empty when not present).
std::string CorpusDir();

// Bytes the process holds on its heap now (as the allocator counts them; under the sanitizer
// its own count), for tests that bound what a structure costs.
size_t AllocatedBytes();

}  // namespace orvtest
