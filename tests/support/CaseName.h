#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tesk::test {

// Names each row of a parameterised test after its case (the row's `name`), so that a CTest
// name says which case failed and is the same in every build.
struct CaseName {
  template <class Row>
  std::string operator()(const testing::TestParamInfo<Row>& info) const {
    return info.param.name;
  }
};

}  // namespace tesk::test
