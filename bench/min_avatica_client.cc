// The floor of the Avatica benchmark: a minimal client of the same
// protocol (Protocol Buffers in WireMessage envelopes, HTTP POST through
// one keep-alive libcurl handle) that opens a connection, runs one query,
// fetches every frame and prints nothing. It shares only the generated
// messages with the driver, and decodes as the driver does: the envelope
// of every reply into one message kept from call to call, each fetched
// frame into an arena given back before the next fetch. The row count goes
// to standard error.
//
//   min_avatica_client URL QUERY [FRAME_SIZE]     (FRAME_SIZE: 1000)
#include <curl/curl.h>
#include <google/protobuf/arena.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "avatica/common.pb.h"
#include "avatica/requests.pb.h"
#include "avatica/responses.pb.h"

namespace {

namespace wire = kestrom::avatica::wire;

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

class Client {
 public:
  explicit Client(const std::string& url) : curl_(curl_easy_init()) {
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_POST, 1L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply_);
    headers_ = curl_slist_append(headers_, "Content-Type: application/x-google-protobuf");
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
  }
  ~Client() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(curl_);
  }

  // One exchange; exits the program on any failure.
  void Post(const char* name, const google::protobuf::MessageLite& request, google::protobuf::MessageLite& reply) {
    wire::WireMessage out;
    out.set_name(std::string("org.apache.calcite.avatica.proto.Requests$") + name);
    out.set_wrapped_message(request.SerializeAsString());
    body_ = out.SerializeAsString();
    reply_.clear();
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body_.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body_.size()));
    if (CURLcode rc = curl_easy_perform(curl_); rc != CURLE_OK) {
      std::fprintf(stderr, "%s: %s\n", name, curl_easy_strerror(rc));
      std::exit(1);
    }
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200 || !in_.ParseFromString(reply_) || !reply.ParseFromString(in_.wrapped_message())) {
      std::fprintf(stderr, "%s: status %ld, reply %s\n", name, status, in_.name().c_str());
      std::exit(1);
    }
  }

 private:
  CURL* curl_;
  curl_slist* headers_ = nullptr;
  std::string body_, reply_;
  wire::WireMessage in_;  // the envelope of every reply
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s URL QUERY [FRAME_SIZE]\n", argv[0]);
    return 2;
  }
  const int frame_size = argc == 4 ? std::atoi(argv[3]) : 1000;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  unsigned long long rows = 0, values = 0;
  {
    Client client(argv[1]);
    const std::string id = "00000000-0000-0000-0000-000000000001";

    // A request of the connection, with its id set.
    auto of_connection = [&id](auto request) {
      request.set_connection_id(id);
      return request;
    };
    wire::OpenConnectionResponse opened;
    client.Post("OpenConnectionRequest", of_connection(wire::OpenConnectionRequest()), opened);
    wire::CreateStatementResponse created;
    client.Post("CreateStatementRequest", of_connection(wire::CreateStatementRequest()), created);

    wire::PrepareAndExecuteRequest exec;
    exec.set_connection_id(id);
    exec.set_statement_id(created.statement_id());
    exec.set_sql(argv[2]);
    exec.set_max_rows_total(-1);
    exec.set_first_frame_max_size(frame_size);
    wire::ExecuteResponse executed;
    client.Post("PrepareAndExecuteRequest", exec, executed);
    if (executed.results_size() == 0) {
      std::fprintf(stderr, "no result\n");
      return 1;
    }
    const wire::Frame* frame = &executed.results(0).first_frame();
    google::protobuf::Arena arena;  // the frame fetched last
    while (true) {
      for (const wire::Row& row : frame->rows()) values += static_cast<unsigned long long>(row.value_size());
      rows += static_cast<unsigned long long>(frame->rows_size());
      if (frame->done() || frame->rows_size() == 0) break;
      wire::FetchRequest fetch;
      fetch.set_connection_id(id);
      fetch.set_statement_id(created.statement_id());
      fetch.set_offset(rows);
      fetch.set_frame_max_size(frame_size);
      arena.Reset();
      auto* fetched = google::protobuf::Arena::CreateMessage<wire::FetchResponse>(&arena);
      client.Post("FetchRequest", fetch, *fetched);
      frame = &fetched->frame();
    }

    wire::CloseStatementRequest close_statement = of_connection(wire::CloseStatementRequest());
    close_statement.set_statement_id(created.statement_id());
    wire::CloseStatementResponse statement_closed;
    client.Post("CloseStatementRequest", close_statement, statement_closed);
    wire::CloseConnectionResponse closed;
    client.Post("CloseConnectionRequest", of_connection(wire::CloseConnectionRequest()), closed);
  }
  curl_global_cleanup();
  std::fprintf(stderr, "%llu rows, %llu values\n", rows, values);
  return 0;
}
