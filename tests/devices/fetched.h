#pragma once

#include <QtTest>

// The current row's value of a column, for use inside an expression (QFETCH declares a variable).
template <typename T>
const T& fetched(const char* column)
{
    return *static_cast<const T*>(QTest::qData(column, qMetaTypeId<T>()));
}
