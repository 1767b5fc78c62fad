// Running the real binary from the tests.
#pragma once
