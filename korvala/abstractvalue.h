#ifndef ABSTRACTVALUE_H
#define ABSTRACTVALUE_H

#include <vector>

// Something that offers a set of byte values (for example the channels of a light).
class AbstractValue
{
public:
    virtual ~AbstractValue() = default;
    // The values, or null when there are none; the base has none.
    virtual std::vector<unsigned char> *getValues() { return nullptr; }

protected:
    std::vector<unsigned char> values;
};

#endif
