// Misuses the C++ library as a fault in the launcher would, linked with the launcher's
// Windows layer: "substr" and "at" ask for a position beyond the end, "reserve" for more
// than a string can hold. Each must end the run with the fatal report.
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  const std::wstring misuse = argc > 1 ? argv[1] : L"";
  volatile std::size_t position = 5;  // beyond the end, unknown to the compiler
  if (misuse == L"substr") return static_cast<int>(std::string("abc").substr(position).size());
  if (misuse == L"at") return std::vector<int>(3).at(position);
  if (misuse == L"reserve") {
    std::string text;
    text.reserve(text.max_size() + position);
    return static_cast<int>(text.capacity());
  }
  return 2;
}
