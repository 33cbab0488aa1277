// Backtest(...): convert the arguments, resolve the strategy's hooks, build the run's shared state and
// introduce it to the strategy (context, backtest, then params).
#include <string>
#include <vector>

#include "src/backtest/backtest_object.hpp"
#include "src/context/context.hpp"
#include "src/helpers/time/time_parser.hpp"
#include "src/py/convert.hpp"
#include "src/types/base/catalog.hpp"
#include "src/types/base/py/enum_class.hpp"
#include "src/util/messages.hpp"

namespace kavo {
namespace {

// convert reads parsed[0] through parsed[8] in this list's order, so reordering the names here
// shifts every index there. Entries from cash onward may come back null, and then they keep their
// BacktestArgs defaults.
const py::Signature kBacktest{
    "Backtest",
    {"strategy", "params", "begin", "end", "symbols", "cash", "margin", "history_size", "log_level"},
    9,
    5};

// One element of `symbols`, given as the 4-tuple (code, taker, maker, lever). The tuple puts taker
// before maker, while SymbolData is built with maker first.
struct SymbolEntry {
  Codes code{};
  Decimal taker;
  Decimal maker;
  Decimal lever;
};

// These defaults apply whenever an optional argument is left out. For example, omitting cash and
// margin gives 1000 of each.
struct BacktestArgs {
  PyObject* strategy = nullptr;  // borrowed from the call
  PyObject* params = nullptr;
  std::string begin;
  std::string end;
  std::vector<SymbolEntry> symbols;
  Decimal cash = Decimal::from_int(1000);
  Decimal margin = Decimal::from_int(1000);
  uint64_t history_size = 5000;
  std::pair<LogLevel, LogLevel> log_level{LogLevel::Info, LogLevel::Info};
};

// Anything but a 4-tuple is refused. The first element that fails to convert returns its error,
// and the later elements are not read.
Result<SymbolEntry> to_symbol_entry(PyObject* item) {
  KV_ASSIGN_OR_RETURN(PyObject * tuple, py::expect_tuple(item, 4));
  SymbolEntry entry;
  KV_ASSIGN_OR_RETURN(entry.code, from_python<Codes>(PyTuple_GET_ITEM(tuple, 0)));
  KV_ASSIGN_OR_RETURN(entry.taker, py::to_decimal(PyTuple_GET_ITEM(tuple, 1)));
  KV_ASSIGN_OR_RETURN(entry.maker, py::to_decimal(PyTuple_GET_ITEM(tuple, 2)));
  KV_ASSIGN_OR_RETURN(entry.lever, py::to_decimal(PyTuple_GET_ITEM(tuple, 3)));
  return entry;
}

Result<std::vector<SymbolEntry>> to_symbol_entries(PyObject* obj) {
  // A str is itself a Python sequence and would be walked character by character, so it is refused
  // before the sequence check.
  if (PyUnicode_Check(obj)) return Status::type_error(msg::kSymbolsIsString);
  if (!PySequence_Check(obj)) return py::cannot_convert(obj, "Sequence");
  Py_ssize_t length = PySequence_Size(obj);
  // PySequence_Size returns -1 with a Python exception set.
  if (length < 0) return py::python_failure();
  std::vector<SymbolEntry> entries;
  entries.reserve(static_cast<size_t>(length));  // an absurd length fails here, as MemoryError
  for (Py_ssize_t i = 0; i < length; ++i) {
    // PySequence_GetItem returns a new reference, so steal() takes it over and the item is
    // released each iteration.
    py::Ref item = py::Ref::steal(PySequence_GetItem(obj, i));
    if (!item) return py::python_failure();
    KV_ASSIGN_OR_RETURN(SymbolEntry entry, to_symbol_entry(item.get()));
    entries.push_back(entry);
  }
  return entries;
}

Result<std::pair<LogLevel, LogLevel>> to_log_levels(PyObject* obj) {
  // The first level is the engine's and the second is the strategy's, the same order as the pair
  // in ContextData::log_level.
  KV_ASSIGN_OR_RETURN(PyObject * tuple, py::expect_tuple(obj, 2));
  KV_ASSIGN_OR_RETURN(LogLevel engine, from_python<LogLevel>(PyTuple_GET_ITEM(tuple, 0)));
  KV_ASSIGN_OR_RETURN(LogLevel strategy, from_python<LogLevel>(PyTuple_GET_ITEM(tuple, 1)));
  return std::pair{engine, strategy};
}

Result<BacktestArgs> convert(const py::Args& args) {
  KV_ASSIGN_OR_RETURN(py::Parsed parsed, py::parse(kBacktest, args));
  BacktestArgs out;
  out.strategy = parsed[0];
  out.params = parsed[1];
  KV_ASSIGN_OR_RETURN(out.begin, py::arg("begin", py::to_string(parsed[2])));
  KV_ASSIGN_OR_RETURN(out.end, py::arg("end", py::to_string(parsed[3])));
  KV_ASSIGN_OR_RETURN(out.symbols, py::arg("symbols", to_symbol_entries(parsed[4])));
  if (parsed[5] != nullptr) {
    KV_ASSIGN_OR_RETURN(out.cash, py::arg("cash", py::to_decimal(parsed[5])));
  }
  if (parsed[6] != nullptr) {
    KV_ASSIGN_OR_RETURN(out.margin, py::arg("margin", py::to_decimal(parsed[6])));
  }
  if (parsed[7] != nullptr) {
    KV_ASSIGN_OR_RETURN(out.history_size, py::arg("history_size", py::to_u64(parsed[7])));
  }
  if (parsed[8] != nullptr) {
    KV_ASSIGN_OR_RETURN(out.log_level, py::arg("log_level", to_log_levels(parsed[8])));
  }
  return out;
}

// One instrument of the run: refuses a repeated code and leverages that make no sense for it.
Status add_symbol(const ContextBlock& context, const SymbolEntry& entry) {
  // The checks run in a fixed order: duplicate code, fractional lever, spot lever not 1, then swap
  // lever not positive. A spot entry with lever 0 therefore gets the spot message, and a swap
  // lever of 2.5 is refused as fractional before its sign is looked at.
  const SymbolMapBlock symbols = context->get(&ContextData::symbols);
  if (symbols->read([&](const SymbolMapData& m) { return m.contains(entry.code); })) {
    return Status::runtime(msg::duplicate_symbol(code_name(entry.code)));
  }
  const std::string lever_text = entry.lever.to_string();
  if (entry.lever.has_fraction()) {
    return Status::runtime(msg::fractional_lever(code_name(entry.code), lever_text));
  }
  const bool swap = is_swap(entry.code);
  if (!swap && entry.lever != Decimal::from_int(1)) {
    return Status::runtime(msg::spot_lever_not_one(code_name(entry.code), lever_text));
  }
  // A lever of zero would divide by zero in every margin computation and a negative one would turn
  // margin requirements into credit.
  if (swap && !entry.lever.is_positive_nonzero()) {
    return Status::runtime(msg::lever_not_positive(code_name(entry.code), lever_text));
  }
  // The SymbolData argument order is maker then taker, the reverse of the tuple order read in
  // to_symbol_entry.
  SymbolBlock symbol = make_shared_block<SymbolData>(
      SymbolData{entry.code, entry.maker, entry.taker, LastPrice(), make_position(entry.code, entry.lever)});
  // A repeated code was refused above, so on this path the call only inserts.
  symbols->write([&](SymbolMapData& m) { m.insert_or_assign(entry.code, std::move(symbol)); });
  return {};
}

Status check_funds(const Decimal& cash, const Decimal& margin) {
  // Only both being zero is refused. For example, cash 0 with margin 500 passes, while cash -1
  // fails as negative.
  if (cash.is_zero() && margin.is_zero()) return Status::runtime(msg::kNoFunds);
  if (cash.is_sign_negative_nonzero()) return Status::runtime(msg::kNegativeCash);
  if (margin.is_sign_negative_nonzero()) return Status::runtime(msg::kNegativeMargin);
  return {};
}

}  // namespace

Result<py::Ref> construct_backtest(const py::Args& call) {
  KV_ASSIGN_OR_RETURN(BacktestArgs args, convert(call));

  ContextBlock context = make_shared_block<ContextData>();
  context->write([&](ContextData& c) {
    c.log_level = args.log_level;
    c.history_size = args.history_size;
  });

  // The strategy argument is called with no arguments, and the object it returns is the strategy
  // instance.
  py::Ref instance = py::Ref::steal(PyObject_CallNoArgs(args.strategy));
  if (!instance) return py::fetch_error();
  KV_ASSIGN_OR_RETURN(py::Ref owner, resolve_strategy(instance.get()));
  // This drops only this local reference. resolve_strategy has already tied the instance to
  // `owner`.
  instance = py::Ref();  // the instance lives on through its bound methods

  KV_ASSIGN_OR_RETURN(Instant begin, parse_time_string(args.begin));
  KV_ASSIGN_OR_RETURN(Instant end, parse_time_string(args.end));
  // A result of zero, meaning begin equals end, is refused as well, so a run always spans a
  // nonempty period.
  if (compare(begin, end) >= 0) {
    return Status::runtime(msg::begin_after_end(instant_text(begin), instant_text(end)));
  }
  // The run's clock starts at begin, before any hook can read the context's time.
  context->set(&ContextData::time, begin);

  for (const SymbolEntry& entry : args.symbols) KV_RETURN_IF_ERROR(add_symbol(context, entry));

  // Funds are checked only after the strategy is instantiated and every symbol is added. A bad
  // cash or margin value is reported after those steps have run.
  KV_RETURN_IF_ERROR(check_funds(args.cash, args.margin));
  context->get(&ContextData::cash)->write([&](VolumeData& v) { v.total = v.avail = args.cash; });
  context->get(&ContextData::margin)->write([&](VolumeData& v) { v.total = v.avail = args.margin; });

  // Every candle window starts history_size rows before `begin`: the first step's row is that count.
  BacktestBlock data = make_shared_block<BacktestData>(BacktestData{.begin = begin,
                                                                    .end = end,
                                                                    .context = context,
                                                                    .strategy = strategy_of(owner.get()),
                                                                    .offset = args.history_size});
  auto engine = std::make_shared<Engine>(data);
  // The engine holds `data`, which holds the context. A weak_ptr here keeps the context from
  // forming an ownership cycle back to the engine.
  context->set(&ContextData::runtime, std::weak_ptr<Runtime>(engine));

  std::shared_ptr<Strategy> strategy = strategy_of(owner.get());
  KV_ASSIGN_OR_RETURN(py::Ref context_object, wrap_context(context, engine, owner.get()));
  // The hooks run in the order context, backtest, Init with params. The first hook to fail returns
  // its status, and no later hook is called.
  KV_RETURN_IF_ERROR(strategy->call(Hook::InjectContext, context_object.get()));
  KV_ASSIGN_OR_RETURN(py::Ref backtest_object, wrap_backtest(engine, owner.get()));
  KV_RETURN_IF_ERROR(strategy->call(Hook::InjectBacktest, backtest_object.get()));
  KV_RETURN_IF_ERROR(strategy->call(Hook::Init, args.params));
  // This is a fresh wrapper over the same engine, not the object handed to InjectBacktest.
  return wrap_backtest(engine, owner.get());
}

}  // namespace kavo
