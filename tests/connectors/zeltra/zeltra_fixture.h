// A profile Store (OpsDb) with a Zeltra stand-in and a Zeltra connector configured for it.
#pragma once

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "../ops_fixture.h"
#include "support/zeltra_standin.h"

namespace torvelle::connectors::test {

// TZ for the test's duration: the local times of both the C library and the date library follow it.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> old_;
};

inline constexpr const char* kZeltraPassword = "zeltra-tajne-haslo";

class ZeltraDb : public OpsDb {
 protected:
  ZeltraDb() {
    z_.add_employee(7, " Anna.NOWAK ", "Nowak", "Anna");
    z_.add_employee(8, "Jan", "Kowal", "Jan");
    z_.add_customer(203, "Klient SA", "22 111 22 33");
    z_.add_customer(204, "Biuro Rachunkowe", "");
  }

  nlohmann::json config(std::int64_t employee = 0) const {
    return {{"baseUrl", z_.base_url()}, {"username", "  anna.nowak "}, {"employeeId", employee}};
  }
  std::int64_t add_zeltra(std::int64_t employee = 0) { return add_connector("zeltra", config(employee), kZeltraPassword); }

  torvelle::test::ZeltraStandIn z_{"anna.nowak", kZeltraPassword};
};

}  // namespace torvelle::connectors::test
