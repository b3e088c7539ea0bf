#pragma once

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

// Runs `action` and checks that it raises exactly the class E (not a descendant) with
// `message` as its text.
template <typename E, typename Action>
void ExpectFailure(Action&& action, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "nothing raised; expected " << typeid(E).name();
  } catch (const E& e) {
    EXPECT_EQ(typeid(e), typeid(E)) << "raised " << typeid(e).name();
    EXPECT_EQ(std::string(e.what()), message);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "raised " << typeid(e).name() << ": " << e.what();
  }
}
