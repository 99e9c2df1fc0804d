#pragma once

#include <stdexcept>

// A stored or received record whose JSON does not have the expected shape.
class RecordFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
