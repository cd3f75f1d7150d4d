import { Component, type ErrorInfo, type ReactNode } from 'react';
import { translate } from '../i18n';

interface State {
  error: unknown;
  stack: string;
}

// Catches any drawing failure below it and offers a reload.
export class CrashScreen extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, stack: '' };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error };
  }

  componentDidCatch(_error: unknown, info: ErrorInfo): void {
    const lines = (info.componentStack ?? '').split('\n').filter((l) => l.trim() !== '');
    this.setState({ stack: lines.slice(0, 6).join('\n') });
  }

  render(): ReactNode {
    if (this.state.error === null) return this.props.children;
    const e = this.state.error;
    const head = e instanceof Error ? `${e.name}: ${e.message}` : String(e);
    return (
      <div className="crash">
        <h1>{translate('shell.crashTitle')}</h1>
        <p>{translate('shell.crashText')}</p>
        <pre className="crash-detail">{[head, this.state.stack].filter(Boolean).join('\n')}</pre>
        <button type="button" onClick={() => window.location.reload()}>
          {translate('shell.reload')}
        </button>
      </div>
    );
  }
}
