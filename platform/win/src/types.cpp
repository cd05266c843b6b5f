// Keeps the library non-empty while the stand-in grows; the units live beside this file.
namespace win {
int LibraryRevision() { return 1; }
}  // namespace win
