// A profile Store (OpsDb) with a Zeltra stand-in and a Zeltra connector configured for it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "../ops_fixture.h"
#include "support/zeltra_standin.h"

namespace torvelle::connectors::test {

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
