#pragma once

namespace tesk {

// Takes the locale from the environment (setlocale(LC_ALL, "")), once at start. When the
// environment names a locale that is not installed, falls back to "C.UTF-8". Returns false
// when even that failed; the "C" locale then applies.
bool InitProcessLocale();

}  // namespace tesk
