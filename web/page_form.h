// The form a page works on: the query of a GET or HEAD, or the url-encoded
// body of a POST, parsed once into fields that lookups leave as they are,
// plus the fields a page composes itself; and the one routine that stores
// such a form into the parameters, field by field through the writers'
// road. Which fields a page may store is its caller's to say (the page
// registry's rows know it): the form knows fields, not pages.
#ifndef ZEQ_WEB_PAGE_FORM_H_
#define ZEQ_WEB_PAGE_FORM_H_

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "params/param_write.h"
#include "web/form_fields.h"

namespace zeq {

struct HttpRequest;

// What a store did: one result per form field it wrote, in the form's
// order (fields the page may not store are left out), the value each was
// sent with (beside its result; "****" for a secret, which a page never
// shows back), and how many parameters took a new value.
struct FormStoreReport {
  ParamWriteReport writes;
  std::vector<std::string> sent;
  int changed = 0;
};

// Whether the page's form may store the parameter |name|.
using FieldStorable = std::function<bool(const char* name)>;

class PageForm {
 public:
  // The form of |request|, borrowed for the form's life.
  explicit PageForm(const HttpRequest* request) : request_(request) {}
  PageForm(const PageForm&) = delete;
  PageForm& operator=(const PageForm&) = delete;

  // The form's raw text (the body of a POST, else the query), or null.
  const char* data() const;
  // The fields, parsed on first use.
  const FormFields& fields();
  // The decoded value of the field |name| (the whole name), or null.
  const char* value(const char* name);
  // Adds the field |name| (a value the page composes of other fields
  // before the form is stored).
  void add(const char* name, const std::string& value);

  // Stores the fields that name parameters |storable| admits, each by its
  // class's rule; with |commit| the accepted ones are committed, saved and
  // announced. With |prefix| and |mask|, a field "Prefix_n..." (upper-case
  // first) sets bit n of |*mask|. Only a posted form stores.
  FormStoreReport store(const FieldStorable& storable, const char* prefix, uint32_t* mask, bool commit);

 private:
  const HttpRequest* request_;
  FormFields fields_;
  bool parsed_ = false;
};

}  // namespace zeq

#endif  // ZEQ_WEB_PAGE_FORM_H_
