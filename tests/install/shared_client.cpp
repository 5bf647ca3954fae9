// A program that links only the client's shared library (shared_writer.cpp),
// never morrowtide's archives: it has the library write a LAS file into the
// folder given as argv[1] and checks the file's size and signature. Exits 0 when
// all is as expected, else 1 with a line saying what was not.
#include <cstdio>
#include <cstring>
#include <string>

// From the shared library.
long long writeLasFromSharedLibrary(const char* name);

int main(int argc, char** argv) {
  const std::string name = std::string(argc > 1 ? argv[1] : ".") + "/shared_client.las";
  const long long expected = 227 + 100 * 28;  // LAS 1.2 header, 100 points of format 1
  const long long bytes = writeLasFromSharedLibrary(name.c_str());
  if (bytes != expected) {
    std::fprintf(stderr, "shared_client: the library wrote %lld bytes, not %lld\n", bytes,
                 expected);
    return 1;
  }
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "shared_client: cannot open %s\n", name.c_str());
    return 1;
  }
  char signature[4] = {};
  const bool read = std::fread(signature, 1, 4, file) == 4;
  const bool sized = std::fseek(file, 0, SEEK_END) == 0 && std::ftell(file) == expected;
  const bool closed = std::fclose(file) == 0;
  if (!read || std::memcmp(signature, "LASF", 4) != 0 || !sized || !closed) {
    std::fprintf(stderr, "shared_client: %s is not a LAS file of %lld bytes\n", name.c_str(),
                 expected);
    return 1;
  }
  std::printf("shared_client: %lld bytes written by a shared library\n", bytes);
  return 0;
}
