"""Candle data for the engine: import a user's data, check and list candle files, generate sample ones.

    from kavo.data import write_candles, import_files
    write_candles("BTC_SWAP", frame)                      # a pandas DataFrame or a pyarrow Table
    import_files("BTC_SWAP", ["BTCUSDT-1m-2024-01.zip"])  # exchange kline dumps, CSV, Parquet, Feather

The same operations are on the command line as `python -m kavo data import|check|info|synth`.
"""
from kavo.data.check import FileReport, check_file, check_paths, check_table
from kavo.data.errors import DataArgumentError, DataError
from kavo.data.importer import ImportResult, SourceInfo, import_files, write_candles
from kavo.data.info import Holding, holdings
from kavo.data.schema import COLUMNS, MINUTE_NS, SCHEMA, candle_path, parse_engine_time, show_time
from kavo.data.store import write_table
from kavo.data.synth import DEFAULT_HISTORY, candle_table, synth

__all__ = [
    "COLUMNS", "DEFAULT_HISTORY", "MINUTE_NS", "SCHEMA", "DataArgumentError", "DataError", "FileReport",
    "Holding", "ImportResult", "SourceInfo", "candle_path", "candle_table", "check_file", "check_paths",
    "check_table", "holdings", "import_files", "parse_engine_time", "show_time", "synth", "write_candles",
    "write_table",
]
